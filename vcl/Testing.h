// What tests use to answer the window's boxes and dialogs. The interface itself is the
// headless driver (vcl/Headless.h); these names stay for the tests written against them.
#pragma once

#include "vcl/Headless.h"

namespace vcl::testing {

using vcl::headless::CurrentModal;
using vcl::headless::ModalBox;
using vcl::headless::ModalHook;
using vcl::headless::ModalKind;
using vcl::headless::SetModalHook;

} // namespace vcl::testing
