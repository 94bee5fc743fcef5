#pragma once

namespace kemlin::jobs {

// Forgets every measured loop cost and restores the recruitment estimates, so that the next
// loop over any body measures before it recruits.
void ForgetParallelForCosts();

}  // namespace kemlin::jobs
