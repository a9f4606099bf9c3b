// The boxes that are up, innermost last, and the headless hook that answers them (internal;
// every backend's boxes announce themselves here).
#pragma once

#include "vcl/Headless.h"

namespace vcl::detail {

// The hook installed now (empty when none).
vcl::headless::ModalHook CurrentHook();
// A box comes up / goes away.
void PushModal(vcl::headless::ModalBox* box);
void PopModal(vcl::headless::ModalBox* box);

} // namespace vcl::detail
