// The monitor log's line format, shared with its tests.
#ifndef TKL_CORE_MONITOR_H
#define TKL_CORE_MONITOR_H

#include <cstdint>
#include <string>

// One line of the monitor log (newline included): the host and device
// times since the start (6 decimals), the status and button words as
// "0x" and 8 lower-case hex digits, the 8 raw counts (width 8, zero-filled
// before the number as a whole) and the 8 motor commands (width 5), all
// separated by tabs.
std::string tklMonitorLine(double hostTime, double deviceTime, uint32_t status, uint32_t buttons,
                           const int32_t enc[8], const uint16_t mot[8]);

#endif
