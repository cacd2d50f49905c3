// Between the simulated processor and the simulated network behind it.
#pragma once

namespace host::nwp {

// The processor is up in the station role, associated and addressed.
bool reachable();
// The processor is up, in any role.
bool started();
// Ends every connection through the network: the link went down.
void run_link_down();

}  // namespace host::nwp
