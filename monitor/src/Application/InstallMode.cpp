/*
 * Runs the install mode. Run checks the install options and takes the single-instance lock, asking
 * a running instance to close if needed. It then resets the configuration to its defaults, loads
 * the stored entries, registers one entry built from the options and the selected machine, and
 * hands that entry to the sheet runner when one is set. Run records its success in the shared
 * state, and Exit saves the entries only in that case before releasing the lock. Failures with
 * their own exit code travel as RunModeFailure; any other exception becomes the start-failed code.
 */
#include "Tessel/Application/InstallMode.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "Tessel/Application/Application.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstanceLock.h"
#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/MonitoredEntry/Validators.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/Report.h"
#include "Tessel/UI/InstanceChannel.h"
#include "Tessel/UI/LoadOutcome.h"
#include "Tessel/UI/Message.h"
#include "Tessel/Utility/AnsiText.h"
#include "Tessel/config/Config.h"
#include "Tessel/config/Limits.h"

namespace Tessel {

using MonitoredEntry::EntryManager;
using MonitoredEntry::EntryProperty;
using MonitoredEntry::MFP;
using MonitoredEntry::OptionalText;
using MonitoredEntry::Password;
using MonitoredEntry::User;
namespace Conditions = MonitoredEntry::Conditions;

// State shared by Run and Exit: success stays false until Run has finished every step, and Exit
// reads it to decide whether to save.
class InstallMode::Pimpl {
public:
    Pimpl(InstallMode& owner, Application& application, InstallOptions options)
        : owner(owner), application(application), options(std::move(options)) {}

    InstallMode& owner;
    Application& application;
    InstallOptions options;
    Serializer serializer;
    bool success = false;
};

namespace {

constexpr int kCloseAttempts = 3;
constexpr std::chrono::milliseconds kNoInstancePause{300};

// Process-wide hooks held in function-local statics and replaced by the setters below. An empty
// runner skips the sheet, and a null library makes the search use the linked one.
InstallMode::SheetRunner& Runner() {
    static InstallMode::SheetRunner runner;
    return runner;
}

const SearchAgent::Library*& Library() {
    static const SearchAgent::Library* library = nullptr;
    return library;
}

[[noreturn]] void Fail(std::int32_t code) {
    throw RunModeFailure{code};
}

bool IsPresentAndNotEmpty(const std::optional<std::u16string>& text) {
    return text && IsNotEmpty(*text);
}

// The host must be present and valid, and uname and uid present and non-empty. The name, both
// ports and the password may be absent, but each must be valid when given.
void Validate(const InstallOptions& options) {
    const bool valid =
        (!options.mname || IsNotEmpty(*options.mname)) && (options.host && IsValidHost(*options.host)) &&
        (!options.http || IsValidPort(*options.http)) && (!options.https || IsValidPort(*options.https)) &&
        IsPresentAndNotEmpty(options.uname) && IsPresentAndNotEmpty(options.uid) &&
        (!options.upass || options.upass->IsValid());
    if (!valid) Fail(ExitCode::kInvalidOptions);
}

// Three attempts, each asking a running instance to close (or waiting a little when none is
// found); the lock is not tried a fourth time.
void TakeLockClosingRunningInstance(InstanceLock& lock) {
    for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
        if (lock.TryLock()) return;
        if (auto frame = UI::FindRunningMainFrame()) {
            frame->Close();
        } else {
            Application::Sleep(kNoInstancePause);
        }
    }
    Fail(ExitCode::kNotReleased);
}

// The machine's own name; absent when it has none or cannot be asked.
OptionalText AskMachineName(const MFP& mfp) {
    // Only HTTP::Error is swallowed here; any other exception reaches Run's catch-all and its
    // start-failed code.
    try {
        const auto settings = OB::GetMachineSettings(OB::Ombrel(mfp));
        if (!settings->MachineName.empty()) return FromAnsi(settings->MachineName);
    } catch (const HTTP::Error&) {
    }
    return boost::none;
}

EntryProperty BuildEntryProperty(const InstallOptions& options, const Config& config) {
    EntryProperty property = config.GetDefaultEntryProperty();
    MFP mfp = property.GetMFP();
    mfp.SetHost(*options.host);

    std::optional<MFP> found;
    {
        const SearchAgent::Library* library = Library();
        SearchAgent agent(nullptr, SearchAgent::DefaultMachine(), library ? *library : SearchAgent::Linked());
        const MFP& picked = agent.GetSelected();
        if (picked.GetHost() == *options.host) found = picked;
    }

    if (options.http) {
        mfp.SetHTTP(*options.http);
    } else if (found) {
        mfp.SetHTTP(found->GetHTTP());
    }
    if (options.https) {
        mfp.SetHTTPS(*options.https);
    } else if (found) {
        mfp.SetHTTPS(found->GetHTTPS());
    }
    if (options.mname) {
        mfp.SetName(*options.mname);
    } else if (found) {
        mfp.SetName(found->GetName());
    } else {
        mfp.SetName(AskMachineName(mfp));
    }
    property.SetMFP(mfp);

    User user = property.GetUser();
    user.SetID(*options.uid);
    // With no password option the user gets an empty one, not the default property's.
    user.SetPassword(options.upass ? *options.upass : Password(std::u16string()));
    user.SetName(*options.uname);
    property.SetUser(user);
    return property;
}

}  // namespace

// Returns the previous runner so that a caller can put it back.
InstallMode::SheetRunner InstallMode::SetSheetRunner(SheetRunner runner) {
    return std::exchange(Runner(), std::move(runner));
}

const SearchAgent::Library* InstallMode::SetSearchLibrary(const SearchAgent::Library* library) {
    return std::exchange(Library(), library);
}

InstallMode::InstallMode(Application& application, InstallOptions options)
    : pimpl_(std::make_shared<Pimpl>(*this, application, std::move(options))) {}

// The lock is held before the configuration is removed and reloaded, and the entries are loaded
// before one is registered.
bool InstallMode::Run() {
    Pimpl& p = *pimpl_;
    p.success = false;
    try {
        Validate(p.options);
        TakeLockClosingRunningInstance(p.application.GetLock());

        // Reset even when a later step fails: installers expect the defaults.
        Config& config = Config::GetInstance();
        config.Remove();
        config.Load();
        TakeConfigSnapshot(config);

        UI::ShowLoadOutcome(nullptr, p.serializer.LoadWithRecovery());

        EntryManager& manager = p.serializer.GetEntryManager();
        const BasicID<long> id = RegisterEntry(manager, BuildEntryProperty(p.options, config));
        // The runner gets the new entry's id; its return value is ignored, so only a throw makes
        // Run fail.
        if (const SheetRunner runner = Runner()) runner(manager, id);

        p.application.SetExitCode(ExitCode::kSuccess);
        p.success = true;
        return true;
    } catch (const RunModeFailure& failure) {
        p.application.SetExitCode(failure.code);
        return false;
    } catch (...) {
        ReportException("install mode");
        // Showing the message is best effort: a failure there must not replace the exit code.
        try {
            UI::Message::InitializeFailed(nullptr);
        } catch (...) {
        }
        p.application.SetExitCode(ExitCode::kStartFailed);
        return false;
    }
}

// A save failure turns the earlier success code into kSaveFailed. The lock is released whether or
// not Run succeeded.
void InstallMode::Exit() {
    Pimpl& p = *pimpl_;
    if (p.success) {
        try {
            p.serializer.Save();
        } catch (...) {
            ReportException("saving data.dat");
            try {
                UI::Message::SaveSettingsFailed(nullptr);
            } catch (...) {
            }
            p.application.SetExitCode(ExitCode::kSaveFailed);
        }
    }
    try {
        p.application.GetLock().Unlock();
    } catch (...) {
    }
}

// Each refusal leaves through Fail as a RunModeFailure, so Run maps it to its exit code.
// kEntryLimit comes when the store already holds ENTRY_MAX entries: with a limit of 100, the entry
// refused is the one tried at count 100. kDuplicateHost comes when the duplicate search finds
// anything.
BasicID<long> RegisterEntry(EntryManager& manager, const EntryProperty& property) {
    if (!property.GetMFP().IsValid() || !property.GetUser().IsValid() || !property.GetConfig().IsValid())
        Fail(ExitCode::kInvalidEntry);
    EntryManager::Transaction transaction(manager);
    const auto count = static_cast<std::int64_t>(manager.GetEntryDB().size());
    if (count >= Limits::ENTRY_MAX.load()) Fail(ExitCode::kEntryLimit);
    if (!transaction.Search(Conditions::Duplicate<EntryProperty>(property))->empty())
        Fail(ExitCode::kDuplicateHost);
    // Committed before the append, which then cannot be rolled back.
    transaction.Commit();
    return transaction.Append(property);
}

}  // namespace Tessel
