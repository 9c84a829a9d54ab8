#include "Tessel/Application/CommandLine.h"

#include <string.h>

#include <cstring>
#include <string_view>

#include <boost/program_options.hpp>

#include "Tessel/Utility/AnsiText.h"

namespace Tessel {
namespace {

namespace po = boost::program_options;

constexpr char kPassword[] = "upass";

po::options_description Options() {
    po::options_description options;
    // In the table's order.
    po::options_description_easy_init add = options.add_options();
    add("install,i", "");
    add("uninstall,u", "");
    add("mname", po::value<std::string>());
    add("host", po::value<std::string>());
    add("http", po::value<std::int32_t>());
    add("https", po::value<std::int32_t>());
    add("uname", po::value<std::string>());
    add("uid", po::value<std::string>());
    add(kPassword, po::value<std::string>());
    add("convert", "");
    return options;
}

void Wipe(std::string& text) noexcept {
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void Wipe(std::u16string& text) noexcept {
    ::explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

void Overwrite(char* bytes, std::size_t count) noexcept {
    std::memset(bytes, '*', count);
}

// The bytes of `word` that hold a value: all of a word that follows the option, the part after
// the first '=' of "--name=value".
void OverwriteValueIn(char* word, bool ownWord) noexcept {
    if (ownWord) {
        Overwrite(word, std::strlen(word));
    } else if (char* equals = std::strchr(word, '=')) {
        Overwrite(equals + 1, std::strlen(equals + 1));
    }
}

// Finds the password's words through the tokens that the parser took for each option: an option's
// tokens are words in order, and options come in the order of their words (grouped short options
// share one word, so a search may stay on the word it found last).
void OverwritePasswords(const po::parsed_options& parsed, const std::vector<char*>& words) noexcept {
    std::size_t cursor = 0;
    for (const po::option& option : parsed.options) {
        const bool password = !option.unregistered && option.string_key == kPassword;
        std::size_t at = cursor;
        for (std::size_t i = 0; i < option.original_tokens.size(); ++i) {
            std::size_t found = at;
            while (found < words.size() && option.original_tokens[i] != words[found])
                ++found;
            if (found == words.size()) break;
            if (password) OverwriteValueIn(words[found], i > 0);
            at = found;
        }
        cursor = at;
    }
}

// Wipes what parsing copied, however it ends.
class CopiesWiper {
public:
    CopiesWiper(std::vector<std::string>& words, po::parsed_options& parsed, po::variables_map& values)
        : words_(words), parsed_(parsed), values_(values) {}
    CopiesWiper(const CopiesWiper&) = delete;
    CopiesWiper& operator=(const CopiesWiper&) = delete;
    ~CopiesWiper() {
        for (std::string& word : words_)
            Wipe(word);
        for (po::option& option : parsed_.options) {
            if (option.unregistered || option.string_key != kPassword) continue;
            for (std::string& value : option.value)
                Wipe(value);
            for (std::string& token : option.original_tokens)
                Wipe(token);
        }
        const auto stored = values_.find(kPassword);
        if (stored != values_.end()) {
            if (auto* text = boost::any_cast<std::string>(&stored->second.value())) Wipe(*text);
        }
    }

private:
    std::vector<std::string>& words_;
    po::parsed_options& parsed_;
    po::variables_map& values_;
};

std::optional<std::u16string> Text(const po::variables_map& values, const char* name) {
    if (!values.count(name)) return std::nullopt;
    return FromAnsi(values[name].as<std::string>());
}

std::optional<std::int32_t> Number(const po::variables_map& values, const char* name) {
    if (!values.count(name)) return std::nullopt;
    return values[name].as<std::int32_t>();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<char*>& words) {
    const po::options_description options = Options();
    std::vector<std::string> copies(words.begin(), words.end());
    po::parsed_options parsed(&options);
    po::variables_map values;
    CopiesWiper wiper(copies, parsed, values);
    try {
        parsed = po::command_line_parser(copies).options(options).allow_unregistered().run();
    } catch (...) {
        HidePassword(words);
        throw;
    }
    OverwritePasswords(parsed, words);
    po::store(parsed, values);
    po::notify(values);

    CommandLine line;
    line.install = values.count("install") != 0;
    line.uninstall = values.count("uninstall") != 0;
    InstallOptions& record = line.options;
    record.mname = Text(values, "mname");
    record.host = Text(values, "host");
    record.http = Number(values, "http");
    record.https = Number(values, "https");
    record.uname = Text(values, "uname");
    record.uid = Text(values, "uid");
    if (values.count(kPassword)) {
        std::u16string text = FromAnsi(values[kPassword].as<std::string>());
        try {
            record.upass.emplace(text);
        } catch (...) {
            Wipe(text);
            throw;
        }
        Wipe(text);
    }
    return line;
}

void HidePassword(const std::vector<char*>& words) noexcept {
    // No tokens: every word that the option may be ("--up", "--upa", ... with its value after '='
    // or as the next word) loses its value.
    constexpr std::string_view name = kPassword;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word.substr(0, 2) != "--") continue;
        const std::string_view given = word.substr(2, word.find('=') - 2);
        if (given.size() < 2 || name.substr(0, given.size()) != given) continue;
        if (word.find('=') != std::string_view::npos) {
            OverwriteValueIn(words[i], false);
        } else if (i + 1 < words.size()) {
            OverwriteValueIn(words[i + 1], true);
        }
    }
}

}  // namespace Tessel
