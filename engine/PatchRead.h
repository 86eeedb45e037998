// Reading side of the patch format: lines, fields and hexadecimal numbers.
#pragma once
