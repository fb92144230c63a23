// Small helpers of the in-process ALSA backend and hot-plug tests: a capture of
// reported lines and the shared bounded wait.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/KLog.h"
#include "support/WaitUntil.h"

namespace AlsaTest {

class ReportCapture : public Kelo::ErrorMessageCallback {
public:
    ReportCapture() { Kelo::ErrorMessageCallback::add(this); }
    ~ReportCapture() override { Kelo::ErrorMessageCallback::remove(this); }
    void errorMessage(int, const Kelo::KString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(text.c_str());
    }
    /** Lines that contain text. */
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace AlsaTest
