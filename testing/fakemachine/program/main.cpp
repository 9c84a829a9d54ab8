// fakemachine: a loopback fake of a machine's device service, for demos and manual tries.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/program_options.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "fakemachine/machine.h"

namespace {

namespace po = boost::program_options;
namespace pt = boost::property_tree;
using fakemachine::Machine;

// Reads the whole file as raw bytes. A file that cannot be opened throws, which ends the program
// through main's catch.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at every separator. Empty pieces between two separators are kept, but a trailing
// separator adds none: "a||b|" gives "a", "", "b". Empty text gives no pieces.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// What a scenario sets beyond the machine: the thumbnail of the documents --signal-every adds.
struct Scenario {
    // Set from [machine] scheduledthumbnail; when it is empty, scheduled items keep the ItemSpec
    // default thumbnail.
    std::optional<std::string> scheduledThumbnail;
};

// [machine] name, securitypolicy, guestlogin, scheduledthumbnail (file); [user:ID] display,
// password, maydelete; [item:ID:anything] title, category, categoryid, categorytype,
// categorynotice, details (lines separated by "|"; without them the description is a thumbnail
// link), voice, preparing, neverready, document, documenttype, thumbnail, voicefile (files). A
// relative file name is read beside the scenario file, wherever the fake was started.
Scenario LoadScenario(Machine& machine, const std::string& path) {
    pt::ptree tree;
    // Throws for a missing file or malformed INI; main reports the error and exits with status 1.
    pt::read_ini(path, tree);
    // Files are resolved against the scenario's folder. For "demo/s.ini", "a.jpg" is read from
    // "demo/a.jpg", and an absolute name replaces the folder. For a bare "s.ini", the empty folder
    // leaves the name relative to the working directory, where the scenario also lies.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const auto read = [&folder](const std::string& file) { return ReadFile((folder / file).string()); };
    Scenario scenario;
    // The first pass handles machine settings and users; items wait for the second pass. That way
    // every user the file names exists before any item is added, wherever the sections stand in
    // the file.
    for (const auto& [section, values] : tree) {
        if (section == "machine") {
            machine.SetMachineName(values.get<std::string>("name", "Ombrel Demo"));
            machine.SetSecurityPolicy(values.get<int>("securitypolicy", 1));
            machine.SetGuestLogin(values.get<int>("guestlogin", 0));
            if (const auto file = values.get_optional<std::string>("scheduledthumbnail"))
                scenario.scheduledThumbnail = read(*file);
        } else if (section.rfind("user:", 0) == 0) {
            fakemachine::UserSpec user;
            user.id = section.substr(5);
            // A user without a display name shows its id. maydelete defaults to true and password
            // to empty.
            user.displayName = values.get<std::string>("display", user.id);
            user.password = values.get<std::string>("password", "");
            user.mayDelete = values.get<bool>("maydelete", true);
            machine.AddUser(user);
        }
    }
    for (const auto& [section, values] : tree) {
        if (section.rfind("item:", 0) != 0) continue;
        // For "item:alice:2", rest is "alice:2" and userId is "alice". Without a second colon,
        // find gives npos and the whole of rest is the id. Anything after the id is ignored.
        const std::string rest = section.substr(5);
        const std::string userId = rest.substr(0, rest.find(':'));
        fakemachine::ItemSpec item;
        // Each key defaults to the value ItemSpec already holds, so absent keys keep its defaults.
        item.title = values.get<std::string>("title", item.title);
        item.category = values.get<std::string>("category", item.category);
        item.categoryId = values.get<std::string>("categoryid", item.categoryId);
        item.categoryType = values.get<std::string>("categorytype", item.categoryType);
        item.categoryNotice = values.get<std::string>("categorynotice", item.categoryNotice);
        // A details key, even an empty one, replaces the thumbnail-link description; "a|b" gives
        // two lines.
        if (const auto details = values.get_optional<std::string>("details")) {
            item.thumbnailLink = false;
            item.details = SplitAt(*details, '|');
        }
        item.voice = values.get<bool>("voice", false);
        item.preparing = values.get<int>("preparing", 0);
        item.neverReady = values.get<bool>("neverready", false);
        // Files are read here, so a missing file stops loading before AddItem is called for this
        // item.
        if (const auto file = values.get_optional<std::string>("document")) item.document = read(*file);
        item.documentType = values.get<std::string>("documenttype", item.documentType);
        if (const auto file = values.get_optional<std::string>("thumbnail"))
            item.thumbnailBytes = read(*file);
        if (const auto file = values.get_optional<std::string>("voicefile"))
            item.voiceBytes = read(*file);
        machine.AddItem(userId, item);
    }
    return scenario;
}

// Adds one scheduled item for each user whose Subscription is set and prints the id that AddItem
// returns; users without one are skipped.
void AddForEverySubscriber(Machine& machine, const Scenario& scenario) {
    for (const auto& id : machine.UserIds()) {
        if (!machine.Subscription(id)) continue;
        fakemachine::ItemSpec item;
        item.title = "Scheduled document";
        if (scenario.scheduledThumbnail) item.thumbnailBytes = *scenario.scheduledThumbnail;
        std::cout << "added " << machine.AddItem(id, item) << " for " << id << std::endl;
    }
}

// Prints each entry of the machine's log; an empty status means the connection closed without one.
// Authorization header values and PASSWORD parameters print as "(masked)".
void ShowLog(const Machine& machine) {
    for (const auto& entry : machine.Log()) {
        std::cout << entry.method << ' ' << entry.target << " -> "
                  << (entry.status.empty() ? "(closed)" : entry.status) << '\n';
        for (const auto& [name, value] : entry.headers)
            std::cout << "  " << name << ": " << (name == "Authorization" ? "(masked)" : value) << '\n';
        if (!entry.command.empty()) std::cout << "  command " << entry.command << '\n';
        for (const auto& [name, value] : entry.params)
            std::cout << "  " << name << " = " << (name == "PASSWORD" ? "(masked)" : value) << '\n';
    }
    std::cout.flush();
}

// Printed by the help command and after the option list for --help.
const char* kHelp =
    "commands:\n"
    "  add USER [TITLE]          add an item for USER (signals a subscribed user)\n"
    "  signal PORT               send an event signal to 127.0.0.1:PORT\n"
    "  fail ROUTE RESULT [N]     answer the next N requests of ROUTE with RESULT\n"
    "  status ROUTE CODE [N]     answer the next N requests of ROUTE with HTTP status CODE\n"
    "  delay ROUTE MS [N]        delay the next N replies of ROUTE\n"
    "  log                       show the request log (secrets masked)\n"
    "  quit\n"
    "routes: GETMACHINESETTINGS GETUSERINFO GETUSERLIST AUTHENTICATE SUBSCRIBETOFEED\n"
    "        UNSUBSCRIBETOFEED KVD=1..KVD=6 FEED VOICE\n";

// False on "quit".
bool Run(Machine& machine, const std::string& line) {
    // Runs one console line. Any exception from a command, such as stoi on a non-number, is
    // printed and the loop goes on.
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    try {
        // A blank line does nothing.
        if (verb.empty()) return true;
        if (verb == "quit" || verb == "exit") return false;
        if (verb == "help") {
            std::cout << kHelp;
        } else if (verb == "add") {
            std::string user, title;
            in >> user;
            // The title is the rest of the line, spaces included, without leading blanks; without
            // one the ItemSpec default title stays.
            std::getline(in >> std::ws, title);
            fakemachine::ItemSpec item;
            if (!title.empty()) item.title = title;
            std::cout << "added " << machine.AddItem(user, item) << '\n';
        } else if (verb == "signal") {
            int port = 0;
            // The range is checked before the narrowing cast, so 70000 is refused rather than
            // wrapping to another port.
            if (!(in >> port) || port < 1 || port > 65535) throw std::invalid_argument("signal PORT");
            Machine::Signal(static_cast<std::uint16_t>(port));
        } else if (verb == "fail" || verb == "status" || verb == "delay") {
            std::string route, value;
            // N is optional: when the line ends after VALUE, the extraction below fails and leaves
            // times at 1.
            int times = 1;
            if (!(in >> route >> value)) throw std::invalid_argument(verb + " ROUTE VALUE [N]");
            in >> times;
            fakemachine::Script script;
            // Only the field named by the verb is set. "status FEED 503" makes the status line
            // "HTTP/1.0 503 Scripted", and "delay FEED 250" makes a 250 ms delay.
            if (verb == "fail") script.result = value;
            if (verb == "status") script.statusLine = "HTTP/1.0 " + value + " Scripted";
            if (verb == "delay") script.delay = std::chrono::milliseconds(std::stoi(value));
            machine.SetScript(route, script, times);
        } else if (verb == "log") {
            ShowLog(machine);
        } else {
            std::cout << "unknown command; try help\n";
        }
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << '\n';
    }
    std::cout.flush();
    // Every verb except quit and exit keeps the console running.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    po::options_description options("fakemachine options");
    options.add_options()("help", "show this help")("scenario", po::value<std::string>(),
                                                    "scenario INI file")(
        "http-port", po::value<int>()->default_value(0), "HTTP port on 127.0.0.1 (0: a free one)")(
        "https-port", po::value<int>()->default_value(0), "HTTPS port on 127.0.0.1 (0: a free one)")(
        "certificate", po::value<std::string>()->default_value("ca"),
        "HTTPS certificate: ca, unknown-ca, wrong-name or expired")(
        "signal-every", po::value<int>()->default_value(0),
        "add and signal an item per subscriber every N s");
    po::variables_map args;
    try {
        // Parse errors and bad option values throw; the message and the option list go to stderr
        // with exit status 2.
        po::store(po::parse_command_line(argc, argv, options), args);
        po::notify(args);
    } catch (const std::exception& e) {
        std::cerr << "fakemachine: " << e.what() << '\n' << options;
        return 2;
    }
    if (args.count("help")) {
        std::cout << options << kHelp;
        return 0;
    }
    const int httpPort = args["http-port"].as<int>(), httpsPort = args["https-port"].as<int>();
    const int every = args["signal-every"].as<int>();
    // The range checks come before the casts to 16 bits below; a port of 0 lets the machine pick a
    // free one.
    if (httpPort < 0 || httpPort > 65535 || httpsPort < 0 || httpsPort > 65535 || every < 0) {
        std::cerr << "fakemachine: a port is 0 to 65535, an interval 0 or more\n";
        return 2;
    }
    fakemachine::MachineOptions machineOptions;
    machineOptions.httpPort = static_cast<std::uint16_t>(httpPort);
    // HTTPS is always served, and each added item signals a subscribed user.
    machineOptions.https = true;
    machineOptions.httpsPort = static_cast<std::uint16_t>(httpsPort);
    machineOptions.signalOnAdd = true;
    const std::string certificate = args["certificate"].as<std::string>();
    if (certificate == "unknown-ca")
        machineOptions.certificate = fakemachine::Certificate::SelfSigned;
    else if (certificate == "wrong-name")
        machineOptions.certificate = fakemachine::Certificate::WrongName;
    else if (certificate == "expired")
        machineOptions.certificate = fakemachine::Certificate::Expired;
    else if (certificate != "ca") {
        // Any value other than the four listed exits with status 2 before the machine is built.
        std::cerr << "fakemachine: unknown certificate " << certificate << '\n';
        return 2;
    }

    // Signals arrive through a descriptor; the I/O threads started below inherit the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // The blocked signals are read from this descriptor by the poll loop; SFD_CLOEXEC closes it
    // across exec.
    const int signals = signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("fakemachine: signalfd");
        return 1;
    }

    try {
        // The machine is built after the mask is set, so its threads start with both signals
        // blocked; leaving this block destroys it.
        Machine machine(machineOptions);
        Scenario scenario;
        if (args.count("scenario")) scenario = LoadScenario(machine, args["scenario"].as<std::string>());
        // This is only a warning; the fake starts anyway.
        if (!std::getenv("OBXCODEC_CONF"))
            std::cerr << "fakemachine: OBXCODEC_CONF is not set; commands carrying a password will fail\n";
        std::cout << "HTTP port: " << machine.HttpPort() << '\n'
                  << "HTTPS port: " << machine.HttpsPort() << '\n'
                  << "CA file: " << machine.CaFile() << std::endl;

        using Clock = std::chrono::steady_clock;
        // The first automatic item comes one interval after start; with every at 0 this value is
        // never used.
        auto next = Clock::now() + std::chrono::seconds(every);
        // Holds bytes that have been read but not yet ended by a newline; a command split across
        // reads waits here until its newline arrives.
        std::string pending;
        bool running = true, input = true;
        while (running) {
            // Once the input has ended it is not watched at all: a pipe's hang-up would be
            // reported at every poll, whatever the events asked for.
            pollfd fds[2] = {{signals, POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
            // Without an interval, poll waits indefinitely. Otherwise the wait is the time left
            // until next, clamped at 0 once it is due: 1200 ms left gives 1200.
            int wait = -1;
            if (every > 0)
                wait = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
            const int ready = poll(fds, 2, wait);
            // EINTR is not treated as an error; the revents stay 0, so the checks below find
            // nothing and the loop polls again.
            if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
            // A pending SIGINT or SIGTERM ends the loop without being read; the machine is then
            // destroyed and the program returns 0.
            if (fds[0].revents & POLLIN) break;
            if (fds[1].revents & (POLLERR | POLLNVAL)) {
                input = false;  // a closed descriptor or a broken input: as at its end
            } else if (fds[1].revents & (POLLIN | POLLHUP)) {
                char buffer[4096];
                const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    input = false;  // without input the fake runs on until a signal stops it
                } else {
                    pending.append(buffer, static_cast<std::size_t>(n));
                    std::size_t end;
                    // Runs each complete line in order and stops at the first quit; any lines
                    // after it in the same read are dropped.
                    while (running && (end = pending.find('\n')) != std::string::npos) {
                        running = Run(machine, pending.substr(0, end));
                        pending.erase(0, end + 1);
                    }
                }
            }
            // next advances by whole intervals rather than from now, so the schedule does not
            // drift. If the loop falls behind, the next poll waits 0 and catches up one round per
            // pass.
            if (every > 0 && Clock::now() >= next) {
                AddForEverySubscriber(machine, scenario);
                next += std::chrono::seconds(every);
            }
        }
        std::cout << "stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "fakemachine: " << e.what() << '\n';
        return 1;
    }
    // Reached only after a normal stop; the error returns above leave the descriptor to be closed
    // at process exit.
    close(signals);
    return 0;
}
