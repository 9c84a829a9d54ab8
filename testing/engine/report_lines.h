#pragma once

// Catches the lines that background threads report (Tessel::ReportException) for the life of the
// object, in place of standard error.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "Tessel/Report.h"

namespace enginefakes {

class ReportLines {
public:
    ReportLines() {
        Tessel::SetReportSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ReportLines() { Tessel::SetReportSink({}); }
    ReportLines(const ReportLines&) = delete;
    ReportLines& operator=(const ReportLines&) = delete;

    std::vector<std::string> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // The lines that contain every one of the texts.
    std::vector<std::string> With(const std::vector<std::string>& texts) const {
        std::vector<std::string> found;
        for (const std::string& line : All()) {
            bool all = true;
            for (const std::string& text : texts)
                all = all && line.find(text) != std::string::npos;
            if (all) found.push_back(line);
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace enginefakes
