// Opens one URL or folder through the product's opener, as the workbench
// does, then waits to be killed. Its outputs are whatever the test gave it
// (a pipe, as the update lab gives the workbench), so the test sees what the
// opened handler could inherit.
//   vade-opener-probe <url or path>
// Prints "opened", or "refused: <text>" and ends with 1.
#include <unistd.h>

#include <cstdio>

#include "platform/creation_mask.h"
#include "platform/linux/gtk_dialogs.h"
#include "update/startup_handshake.h"

int main(int argc, char** argv) {
    // As the workbench's start does, first of all.
    vade::update::take_handshake_variables();
    if (argc != 2) {
        std::fprintf(stderr, "usage: vade-opener-probe <url or path>\n");
        return 2;
    }
    // As the workbench's start does: the handler must still get the user's umask.
    vade::keep_created_files_private();
    auto opened = vade::gtk::GioOpener().open(argv[1]);
    if (!opened) {
        std::printf("refused: %s\n", opened.error().c_str());
        return 1;
    }
    std::printf("opened\n");
    std::fflush(stdout);
    for (;;) pause();
}
