// Runs with TESSEL2_CONF naming data/malformed-tessel2.conf: the key is read once per process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/MonitoredEntry/PasswordCodec.h"
#include "platform/key_settings.h"

namespace {

namespace codec = Tessel::MonitoredEntry::PasswordCodec;

// The key is loaded once per process. So after LoadKey fails, the same error type is thrown by
// Encrypt, by constructing a Password from text, and by Decrypt of non-empty bytes.
TEST(MalformedPasswordKey, FailsTheStartAndEveryUseNamingFileAndKeyOnly) {
    // TESSEL2_CONF must be set; its value is the path the message has to name.
    const std::string file = std::getenv("TESSEL2_CONF");
    try {
        codec::LoadKey();
        ADD_FAILURE() << "the malformed key was accepted";
    } catch (const platform::KeySettingsError& e) {
        const std::string said = e.what();
        EXPECT_NE(said.find(file), std::string::npos) << said;
        EXPECT_NE(said.find("PASSWORD_KEY"), std::string::npos) << said;
        EXPECT_EQ(said.find("SECRETval9"), std::string::npos) << said;
    }
    EXPECT_THROW(codec::Encrypt(u"pw"), platform::KeySettingsError);
    EXPECT_THROW(Tessel::MonitoredEntry::Password(u"pw"), platform::KeySettingsError);
    EXPECT_THROW(codec::Decrypt({1, 2}), platform::KeySettingsError);
}

}  // namespace
