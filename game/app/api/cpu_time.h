#pragma once

// Processor-time clocks the host and the run tools measure with.

namespace kemlin::app {

// Processor time of the process and of the calling thread in milliseconds; 0 when the
// system refuses the reading.
double ProcessCpuMs();
double ThreadCpuMs();

}  // namespace kemlin::app
