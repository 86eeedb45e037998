// The window program: builds the CRC-32 table, shows the main window and runs the event loop.
#include <QApplication>

#include "CRCunit.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    tandel::BuildCrc32Table();
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    return QApplication::exec();
}
