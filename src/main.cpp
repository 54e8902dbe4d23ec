// The Zuriz Vade workbench executable.
#include "platform/linux/gtk_shell.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    auto shell = vade::gtk::GtkShell::create(argc, argv);
    if (!shell) vade::fatal_error("failed to run Zuriz Vade: " + shell.error());
    return vade::run_application(**shell);
}
