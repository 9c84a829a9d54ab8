#pragma once

// The settings page of the entry settings sheet (template 199): how many events the log keeps,
// the monitoring interval in minutes, the pop-up and voice switches, the pop-up's erase time in
// seconds, and the document switches. The ranges come from the process-wide limits when the page
// is made; the numbers are compared with them before they are converted to milliseconds.

#include <cstdint>

#include <boost/optional.hpp>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/UI/EntryConfigPage.h"
#include "Tessel/config/Range.h"

namespace Tessel {
namespace UI {

class EntryConfigSettingDlg : public EntryConfigPage {
public:
    static constexpr int kTemplateId = 199;

    // Throws std::runtime_error "boost::interval: empty interval created" when a configured range
    // is empty (an upper bound below the lower one, or EVENT_LOG_MAX_LIMIT below 1).
    EntryConfigSettingDlg(MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent = nullptr);
    ~EntryConfigSettingDlg() override;

    // The page's ranges: recordable number, interval in minutes, erase time in seconds.
    const Range& LogMaxRange() const { return logMaxRange_; }
    const Range& IntervalRange() const { return intervalRange_; }
    const Range& EraseTimeRange() const { return eraseTimeRange_; }

protected:
    void OnInitDialog() override;
    void Load(const MonitoredEntry::EntryProperty& property) override;
    void DoDataExchange(DataExchange& dx) override;
    void ApplyControlStates() override;
    bool AreValidValues() const override;
    void Store(MonitoredEntry::Entry& entry) const override;

private:
    // The settings of the values; none unless every number is present and inside its range.
    boost::optional<MonitoredEntry::Config> MakeConfig() const;

    const Range logMaxRange_;
    const Range intervalRange_;
    const Range eraseTimeRange_;
    boost::optional<std::int32_t> logMax_;
    boost::optional<std::int32_t> interval_;  // minutes
    bool notice_ = false;
    bool noticeVoice_ = false;
    boost::optional<std::int32_t> eraseTime_;  // seconds
    bool eventRead_ = false;
    bool deleteMsg_ = false;
};

}  // namespace UI
}  // namespace Tessel
