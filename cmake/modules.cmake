# The firmware's object modules, the deliverables of its image, and the
# directories that give them their sources. The host build, the board's size
# build (cmake/board, scripts/board-size.sh) and the fuzz build take them
# from here.
set(SKARVEL_FIRMWARE_MODULES node_app broker_events CC3220SF_LAUNCHXL main_tirtos network_if uart_term)
set(SKARVEL_FIRMWARE_DIRS board uart_term node rf scan messaging network_if)
