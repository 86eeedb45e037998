/*
 * Puts the result of a run into words and exit statuses for the command line. RefusalReason,
 * StateLine and VerifyRefusal only build text, while ReportRefusal and ReportApply print and
 * return the status. ReportApply takes a finished application, sends a refused patch on to
 * ReportRefusal, and that one asks RefusalReason for the wording. The recover flag has to be the
 * one the run was made with, since it decides which bytes of a record count as the data and which
 * as the other field. Nothing is kept between calls.
 */
#include "RunReport.h"

#include "Files.h"
#include "Output.h"
#include "PatchFormat.h"
#include "Quoting.h"

namespace tandel::cli {

namespace {

// A field's text in quotes, when it is short enough to be worth showing.
std::string ShownField(std::string_view text) {
    // The leading blank is part of the result, so a caller appends it straight to a word and a
    // field of more than 20 bytes leaves no gap: "the offset 'xyz' is not" or "the offset is not".
    // An empty field shows as ''.
    return text.size() <= 20 ? std::string(" ").append(QuoteAlways(text)) : std::string();
}

std::string Digits(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " digit" : " digits");
}

// An offset as messages write it: hexadecimal with its 0x mark ("0x1C"), which a size in
// decimal beside it is not taken for.
std::string Offset(uint64_t offset) {
    return "0x" + FormatOffset(offset);
}

// "1 record" or "N records".
std::string Records(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

std::string RefusalReason(const PatchRefusal& refusal, bool recover) {
    // A block past the end is told from the offset and the target's size alone; the line's problem
    // is not looked at.
    if (refusal.pastEnd)
        return "the block at " + Offset(refusal.offset) + " starts past the end of the " +
               std::to_string(refusal.targetSize) + "-byte target";
    const LineProblem& p = refusal.problem;
    // Recovering swaps the two names, because the data is then the original bytes. A data field of
    // 10 digits reads "the new bytes have 10 digits" when applying and "the original bytes have 10
    // digits" when recovering.
    const char* data = recover ? "the original bytes" : "the new bytes";
    const char* other = recover ? "the new bytes" : "the original bytes";
    const std::string field = p.ofOtherField ? other : data;
    switch (p.fault) {
        case LineFault::EmptyLine:
            return "an empty line, not a record";
        case LineFault::NoTab:
            return "no TAB after the offset: not a record";
        case LineFault::NoRecoveryData:
            return "no original bytes to recover";
        case LineFault::BadOffset:
            return "the offset" + ShownField(p.field) + " is not a hexadecimal number below 2^64";
        case LineFault::BadData:
            return field + ShownField(p.field) +
                   " are not a hexadecimal number of at most 8 digits";
        case LineFault::BadRecordLength:
            return field + " have " + Digits(p.digits) + "; a record holds 1 to 4 bytes";
        case LineFault::DataLengthDiffers:
        case LineFault::OtherLengthDiffers:
            // With 6 digits where 8 are expected: "the new bytes have 6 digits where the first
            // line's have 8 (a line cut short?)".
            return field + " have " + Digits(p.digits) + " where the first line's have " +
                   std::to_string(p.expected) + " (a line cut short?)";
        case LineFault::OtherMissing:
            return field + " are missing, which the first line has";
        case LineFault::OtherNotNumber:
            return field + ShownField(p.field) + " are not a hexadecimal number";
        case LineFault::CompressedCut:
            return "the compressed data ends early: the file is cut short";
        case LineFault::CompressedDamaged:
            return "the compressed data is damaged (" + p.field + ")";
        // No fault gives an empty reason. The switch has no default, so a compiler that checks
        // enum switches can point out a fault that has no text yet.
        case LineFault::None:
            break;
    }
    return {};
}

int ReportRefusal(CliHost& host, const PatchRefusal& refusal, bool recover, bool noRecoveryData) {
    // The progress line goes first, or the messages would run into it.
    host.ClearProgress();
    if (noRecoveryData) {
        host.Say({MessageType::Error, msg::kNoRecoveryInfo});
        return 1;
    }
    // The line that refused the patch first, then the run's own warning.
    const std::string& name = host.names().patch;
    if (refusal.line > 0)
        Complain(Shown(name) + ":" + std::to_string(refusal.line) + ": " +
                 RefusalReason(refusal, recover));
    else if (IsCompressionFault(refusal.problem.fault))
        Complain(Shown(name) + ": " + RefusalReason(refusal, recover));
    // Reading name[0] is valid on an empty std::string and gives the null character, so an empty
    // name also takes the Shown form.
    host.Say({MessageType::Warning,
              msg::WrongPatch(HasUnprintable(name) || name[0] == '\0' ? Shown(name) : name)});
    return 1;
}

std::string StateLine(PatchState state, const StateTally& tally) {
    std::string line = std::string(PatchStateWord(state)) + ": ";
    // Starts with a blank so that it follows a count directly: "3" and " of 5 records".
    const std::string of = " of " + Records(tally.Records());
    switch (state) {
        case PatchState::Unpatched:
            return line + "every record finds its old bytes (" + Records(tally.Records()) + ")";
        case PatchState::Patched:
            return line + "every record finds its new bytes (" + Records(tally.Records()) + ")";
        // With 5 records, 3 finding new and 2 finding old bytes: "3 of 5 records find their new
        // bytes, 2 their old bytes".
        case PatchState::PartlyPatched:
            return line + std::to_string(tally.FindNew()) + of + " find their new bytes, " +
                   std::to_string(tally.FindOld()) + " their old bytes";
        case PatchState::Mismatch:
            return line + std::to_string(tally.Neither()) + of +
                   " find neither new nor old bytes, first at " + Offset(tally.FirstNeither());
        case PatchState::Unknown:
            break;
    }
    return line + std::to_string(tally.FindNew()) + of +
           " find their new bytes; no recovery data tells more";
}

// What counts as start and as done depends on recover, so the state alone does not settle the
// status.
int CheckStatus(PatchState state, bool recover) {
    if (state == StartState(recover)) return 0;
    if (state == DoneState(recover)) return 3;
    return 4;
}

// Why apply --verify does not write, for a state that is not the expected one.
std::string VerifyRefusal(PatchState state, bool recover) {
    // Only this prefix follows the direction of the run; the reasons below say what TARGET holds
    // and read the same both ways.
    const std::string what = recover ? "not recovered: " : "not applied: ";
    switch (state) {
        case PatchState::Patched:
            return what + "TARGET already holds every record's new bytes";
        case PatchState::Unpatched:
            return what + "TARGET already holds every record's original bytes";
        case PatchState::PartlyPatched:
            return what + "TARGET is partly patched";
        case PatchState::Mismatch:
            return what + "TARGET is not the file the patch was made for";
        case PatchState::Unknown:
            break;
    }
    return what + "the patch has no recovery data to verify TARGET with";
}

int ReportApply(CliHost& host, const ApplyResult& result, const std::string& patchPath,
                bool recover) {
    host.ClearProgress();
    switch (result.outcome) {
        case ApplyOutcome::NoRecoveryData:
        case ApplyOutcome::WrongPatch:
            // Both outcomes share one report; the last argument picks the error about missing
            // recovery data over the reason and warning.
            return ReportRefusal(host, result.refusal, recover,
                                 result.outcome == ApplyOutcome::NoRecoveryData);
        case ApplyOutcome::NotExpected:
            PrintLines(StateLine(result.state, result.tally), platform::Stream::Error);
            Complain(VerifyRefusal(result.state, recover));
            return 1;
        case ApplyOutcome::Failed:
            host.Fail(result.failure);
            // The note about a partly written target comes after the error itself, and only when
            // the target was really changed.
            if (result.targetChanged) host.SayPartlyWritten(result.withRecoveryData);
            return 1;
        // Only these three outcomes reach the message below. ForApply's result is dereferenced
        // there without a check, so an outcome added here needs a message of its own.
        case ApplyOutcome::Written:
        case ApplyOutcome::Mismatch:
        case ApplyOutcome::PatchIsTarget:
            break;
    }
    // The run's own message, and for a mismatch what the CLI can do about it.
    host.Say(*msg::ForApply(result, patchPath));
    if (result.outcome == ApplyOutcome::Mismatch)
        Complain("nothing was written; see 'tandel-cli check'; --force writes anyway");
    return result.outcome == ApplyOutcome::Written ? 0 : 1;
}

}  // namespace tandel::cli
