// main.cpp - entry point of the oxtal interpreter. The modules that take part
// in a run register their entry points in ox::run_driver here, before the
// start-up begins.
#include "launcher/cgi.h"
#include "debugger/debugger.h"
#include "launcher/driver.h"
#include "launcher/startup.h"
#include "platform/heap_tuning.h"

int main(int argc, char** argv) {
    ox::tune_process_heap();
    ox::install_run_driver();
    ox::install_compilers();
    ox::install_debugger();
    ox::install_cgi();
    return ox::launch(argc, argv);
}
