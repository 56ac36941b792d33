// The check of the analysis panels' answers that a friend's replay data carries under "pvm".
#pragma once

#include "import/records.h"
#include "import/values.h"
#include "replaydata/checked.h"

namespace tickreel::import {

Checked<replaydata::PvmBlock> check_panels(const Lenient<PvmBlock>& pvm, CheckContext& context);

}  // namespace tickreel::import
