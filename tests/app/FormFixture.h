// A TForm1 created as the program creates it, on Qt's offscreen platform, with its modal
// boxes and open dialog answered through the framework's test seam.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "support/TempDir.h"
#include "vcl/Headless.h"

class FormTest : public ::testing::Test {
protected:
    // What an open dialog looked like when it came up.
    struct DialogSeen {
        std::string fileName, initialDir, filter, defaultExt;
    };

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Writes `text` to a fresh file and returns its path.
    std::string WriteFile(const std::string& text);
    // Presses "開く" and answers the dialog with `path` (empty: cancel).
    void Open(const std::string& path);
    // Runs the event loop until `done()` holds; every event of the window counts as a chance.
    // False, with a failure at the caller's line that names `what`, when it does not hold
    // within h8test::kPumpLimit.
    bool RunUntil(const std::function<bool()>& done, const std::string& what = "the condition",
                  std::source_location where = std::source_location::current());

    void OnException(TObject* Sender, const Exception& E);

    std::vector<std::string> messages;   // texts of the message boxes, in order
    std::vector<std::string> exceptions; // texts of reported exceptions
    std::vector<DialogSeen> dialogs;
    std::string choose; // the open dialog's answer; empty cancels it
    // Runs while a message box is up, before it is dismissed.
    std::function<void(const std::string&)> onMessage;

private:
    std::unique_ptr<h8test::TempDir> dir_;
    int files_ = 0;
};
