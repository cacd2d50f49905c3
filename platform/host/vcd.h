// The board's pins as a Value Change Dump (--vcd FILE) for logic-analyser
// tools: the synthesizer link at bit level, the LEDs and the buttons, in
// kernel time at 1 ns.
#pragma once

namespace host {

// Writes the header and starts watching; false when FILE cannot be written.
bool vcd_open(const char* path);
// Writes every change still held (frames run ahead of kernel time) and the
// final time. The program calls it on its way out.
void vcd_close();

}  // namespace host
