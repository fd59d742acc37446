#pragma once

#include <cstddef>

namespace vault_core::sys {

// CPUs in the process's affinity mask (at least one); `taskset` narrows it
// below what hardware_concurrency reports.
size_t available_cpus() noexcept;

}  // namespace vault_core::sys
