// Program entry: the board, then the main thread, then the kernel.
#include "board/CC3220SF_LAUNCHXL.h"
#include "node/node_app.h"
#include "kernel.h"

#define MAIN_THREAD_PRIORITY 1
#define MAIN_THREAD_STACK 4096

int main(void) {
    CC3220SF_LAUNCHXL_initGeneral();
    // Before the kernel runs, nothing can be printed: a failure only halts.
    if (CreateDetachedThread(mainThread, MAIN_THREAD_PRIORITY, MAIN_THREAD_STACK) != 0) {
        halt_forever();
    }
    BIOS_start();
    return 0;
}
