# The board's application processor: a Cortex-M4 with a single-precision FPU,
# bare metal with newlib, compiled with Debian's arm-none-eabi toolchain.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
# Nothing is linked here: the image needs the kernel's start-up and memory map.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The kernel's POSIX layer offers threads, timers, a monotonic clock and
# usleep, which newlib only declares when told so before its first header.
set(board_flags "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
string(APPEND board_flags " -D_POSIX_C_SOURCE=200809L -D_DEFAULT_SOURCE -D_POSIX_THREADS=1 -D_POSIX_TIMERS=1")
string(APPEND board_flags " -D_POSIX_MONOTONIC_CLOCK=200112L")
set(CMAKE_C_FLAGS_INIT "${board_flags}")
set(CMAKE_CXX_FLAGS_INIT "${board_flags}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
