// Large buffers of one job ask for huge pages before they are first written: on virtual machines each
// page fault is dear, and a buffer of tens of megabytes otherwise faults in 4 KiB at a time.
#pragma once
#include <cstddef>

namespace tolv::shell {

// Advises huge pages for the whole 2 MiB pages inside [p, p + bytes); a hint only, nothing changes if refused.
void advise_huge_pages(void* p, size_t bytes);

}  // namespace tolv::shell
