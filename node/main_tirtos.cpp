// Program entry: the board, then the main thread, then the kernel.
#include "board/CC3220SF_LAUNCHXL.h"
#include "node/node_app.h"
#include "node/threads.h"
#include "kernel.h"

int main(void) {
    CC3220SF_LAUNCHXL_initGeneral();
    // Before the kernel runs, nothing can be printed: a failure only halts.
    if (CreateDetachedThread(NODE_THREADS[MAIN_THREAD], mainThread) != 0) {
        halt_forever();
    }
    BIOS_start();
    return 0;
}
