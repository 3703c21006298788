/*
 * Makes the folder first, then points XDG_CONFIG_HOME at its path; members initialise in that
 * order.
 */
#include "tests/support/temp_config_home.h"

namespace gsm::test {

TempConfigHome::TempConfigHome() : dir_("gsm-config-"), env_("XDG_CONFIG_HOME", dir_.Path()) {}

}  // namespace gsm::test
