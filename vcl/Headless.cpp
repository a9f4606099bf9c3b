#include "vcl/Headless.h"

#include <algorithm>
#include <vector>

#include "vcl/ModalStack.h"

namespace {

vcl::headless::ModalHook& Hook() {
    static vcl::headless::ModalHook hook;
    return hook;
}

std::vector<vcl::headless::ModalBox*>& Stack() {
    static std::vector<vcl::headless::ModalBox*> stack;
    return stack;
}

} // namespace

namespace vcl::headless {

ModalHook SetModalHook(ModalHook hook) {
    ModalHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

ModalBox* CurrentModal() { return Stack().empty() ? nullptr : Stack().back(); }

namespace {
bool gTextUnseen = false; // the window's thread only
} // namespace

void SetTextUnseen(bool unseen) { gTextUnseen = unseen; }
bool TextUnseen() { return gTextUnseen; }

} // namespace vcl::headless

namespace vcl::detail {

vcl::headless::ModalHook CurrentHook() { return Hook(); }

void PushModal(vcl::headless::ModalBox* box) { Stack().push_back(box); }

void PopModal(vcl::headless::ModalBox* box) {
    auto& stack = Stack();
    stack.erase(std::remove(stack.begin(), stack.end(), box), stack.end());
}

} // namespace vcl::detail
