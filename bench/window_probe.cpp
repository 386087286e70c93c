// window_probe: times what a person meets in a real X window. Input goes in through XTest, and
// the answer is the first change of the window's pixels that X Damage reports after it, so the
// figures hold everything between the key and the screen: the X server, Qt's event loop, the
// application's work and its paint. It reads steps from stdin, one a line, prints each sample as
// it is taken and, at `report` and at the end, median / p95 / worst for each label.
//
//   window <pid> [seconds]      the largest mapped window of that process (waits for it)
//   label <name>                samples from here on go under this name (the rest of the line)
//   quiet <ms>                  the window must be still this long before a measured input (100)
//   settle <ms>                 0: time the first change only; otherwise also the last change
//                               before the window stays still this long (0)
//   min-width <px>              changes narrower than this are not answers: the caret's blink (0)
//   region <x> <y> <w> <h>      only changes that meet this part of the window are answers;
//                               `region` alone: the whole window again
//   trace <0|1>                 prints every change with its place and time
//   timeout <seconds>           longest wait for a change (30)
//   key <keysym> [count]        measured keys (modifiers as ctrl+End, shift+a)
//   type <text>                 each letter, digit or space of the text, measured as a key
//   click <x> <y>               a measured click at that point of the window
//   train <ms> <ms> <keysym>... keys sent in turn every first ms for the second ms, whatever
//                               the window does; each key's sample is its wait for a change
//                               of any width (a caret that moves), and "<label>, longest" gets
//                               the longest wait of the train
//   press <keysym>...           keys not measured; then waits for the window to settle
//   tap <x> <y>                 a click not measured; then waits for the window to settle
//   idle <ms>                   waits until the window has been still this long
//   sleep <ms>
//   shell <command>             runs the command (a screenshot, a look at the process)
//   report                      the summary of every label so far
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Clock::time_point after(double ms) {
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(ms * 1000));
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "window_probe: %s\n", message.c_str());
    std::exit(1);
}

struct Samples {
    std::vector<double> first, shown, last;
};

std::string summary(std::vector<double> values) {
    if (values.empty()) return "no samples";
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const double p95 = values[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
    char text[160];
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f ms (%zu samples)", median, p95,
                  values.back(), n);
    return text;
}

class Probe {
public:
    Probe() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) fail("cannot open the display (DISPLAY unset?)");
        int error = 0, major = 0, minor = 0;
        if (!XDamageQueryExtension(display_, &damageEvent_, &error))
            fail("the X server has no DAMAGE extension");
        if (!XTestQueryExtension(display_, &error, &error, &major, &minor))
            fail("the X server has no XTEST extension");
    }

    void run(std::istream& in) {
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string command;
            if (!(words >> command) || command[0] == '#') continue;
            step(command, words);
        }
        if (unreported_) report();
    }

private:
    void step(const std::string& command, std::istringstream& words) {
        if (command == "window") {
            long pid = 0;
            double seconds = 20;
            words >> pid >> seconds;
            attach(pid, seconds);
        } else if (command == "label") {
            std::getline(words >> std::ws, label_);
        } else if (command == "quiet") {
            words >> quietMs_;
        } else if (command == "settle") {
            words >> settleMs_;
        } else if (command == "min-width") {
            words >> minWidth_;
        } else if (command == "region") {
            region_ = {0, 0, 0, 0};
            words >> region_.x >> region_.y >> region_.width >> region_.height;
        } else if (command == "trace") {
            words >> trace_;
        } else if (command == "timeout") {
            words >> timeoutS_;
        } else if (command == "key") {
            std::string name;
            int count = 1;
            words >> name >> count;
            for (int i = 0; i < count; ++i)
                measure([&] { sendKey(name); });
        } else if (command == "type") {
            std::string text;
            std::getline(words >> std::ws, text);
            for (char c : text)
                measure([&] { sendKey(c == ' ' ? "space" : std::string(1, c)); });
        } else if (command == "click") {
            int x = 0, y = 0;
            words >> x >> y;
            movePointer(x, y);
            measure([&] { sendButton(); });
        } else if (command == "train") {
            double interval = 20, duration = 0;
            words >> interval >> duration;
            std::vector<std::string> keys;
            for (std::string key; words >> key;)
                keys.push_back(key);
            if (keys.empty()) fail("train: no keys");
            train(interval, duration, keys);
        } else if (command == "press") {
            for (std::string key; words >> key;)
                sendKey(key);
            waitStill(std::max(settleMs_, 200.0));
        } else if (command == "tap") {
            int x = 0, y = 0;
            words >> x >> y;
            movePointer(x, y);
            sendButton();
            waitStill(std::max(settleMs_, 200.0));
        } else if (command == "idle") {
            double ms = 200;
            words >> ms;
            waitStill(ms);
        } else if (command == "sleep") {
            double ms = 0;
            words >> ms;
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(ms * 1000)));
        } else if (command == "shell") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            XSync(display_, False);
            std::fflush(stdout);
            if (std::system(rest.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", rest.c_str());
        } else if (command == "report") {
            report();
        } else {
            fail("unknown step: " + command);
        }
    }

    void requireWindow() const {
        if (!window_) fail("no window yet: start with `window <pid>`");
    }

    // Qt makes a few windows besides the one shown (a group leader, a clipboard owner); the one
    // shown is the largest mapped one.
    Window findWindow(Window parent, unsigned long pid, long& bestArea) {
        Window root = 0, up = 0, *children = nullptr, best = 0;
        unsigned count = 0;
        if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return 0;
        for (unsigned i = 0; i < count; ++i) {
            if (windowPid(children[i]) == pid) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable &&
                    long(attributes.width) * attributes.height > bestArea) {
                    bestArea = long(attributes.width) * attributes.height;
                    best = children[i];
                }
            }
            if (Window inner = findWindow(children[i], pid, bestArea)) best = inner;
        }
        if (children) XFree(children);
        return best;
    }

    unsigned long windowPid(Window window) {
        static const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        unsigned long pid = 0;
        if (XGetWindowProperty(display_, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &left, &data) == Success &&
            data && count == 1 && format == 32)
            pid = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return pid;
    }

    void attach(long pid, double seconds) {
        const auto deadline = after(seconds * 1000);
        while (!window_) {
            long area = 0;
            window_ =
                findWindow(DefaultRootWindow(display_), static_cast<unsigned long>(pid), area);
            if (window_) break;
            if (Clock::now() > deadline) fail("no window of process " + std::to_string(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        XDamageCreate(display_, window_, XDamageReportRawRectangles);
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window_, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        std::printf("window 0x%lx of process %ld: %dx%d at %d,%d\n", window_, pid, attributes.width,
                    attributes.height, x, y);
        std::fflush(stdout);
    }

    // Which changes answer: every one, those at least min-width wide (not the caret's blink), or
    // those that also meet the region.
    enum class Answer { any, wide, inRegion };

    // Reads events until the deadline; true at the first change that answers, with `when` set to
    // the moment it was read and lastArea_ to its place.
    bool nextChange(Clock::time_point deadline, Clock::time_point& when, Answer answer) {
        const int fd = ConnectionNumber(display_);
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != damageEvent_ + XDamageNotify) continue;
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                if (damage.drawable != window_) continue;
                when = Clock::now();
                if (trace_)
                    std::printf("  change %dx%d at %d,%d, %.2f ms after the last input\n",
                                damage.area.width, damage.area.height, damage.area.x, damage.area.y,
                                msBetween(lastInput_, when));
                lastArea_ = damage.area;
                if (answers(damage.area, answer)) return true;
            }
            const double left = msBetween(Clock::now(), deadline);
            if (left <= 0) return false;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval wait{static_cast<time_t>(left / 1000),
                         static_cast<suseconds_t>(std::fmod(left, 1000.0) * 1000)};
            select(fd + 1, &readable, nullptr, nullptr, &wait);
        }
    }

    bool hasRegion() const { return region_.width > 0 && region_.height > 0; }

    bool answers(const XRectangle& area, Answer answer) const {
        if (answer == Answer::any) return true;
        if (area.width < minWidth_) return false;
        if (answer == Answer::wide || !hasRegion()) return true;
        return area.x < region_.x + region_.width && region_.x < area.x + area.width &&
               area.y < region_.y + region_.height && region_.y < area.y + area.height;
    }

    // Waits until no answering change has come for `ms`; the moment of the last one, or of the
    // start when none came. Gives up after the timeout, saying so.
    Clock::time_point waitStill(double ms, Answer answer = Answer::any) {
        requireWindow();
        const auto start = Clock::now();
        const auto giveUp = after(timeoutS_ * 1000);
        Clock::time_point last = start, when;
        while (nextChange(std::min(after(ms), giveUp), when, answer))
            last = when;
        if (Clock::now() >= giveUp)
            std::fprintf(stderr,
                         "window_probe: the window was not still for %.0f ms within %.0f s\n", ms,
                         timeoutS_);
        return last;
    }

    // One input: its first change, its first change in the region (when one is set), and the
    // last change there before the window settles (when `settle` is set). A window held busy is
    // still too, so the settled time only counts from a change in the region.
    template <class Send> void measure(Send send) {
        requireWindow();
        waitStill(quietMs_);
        send();
        XFlush(display_);
        const auto sent = lastInput_ = Clock::now();
        const auto giveUp = after(timeoutS_ * 1000);
        Clock::time_point first, shown;
        if (!nextChange(giveUp, first, Answer::wide)) {
            std::printf("%s: no change within %.0f s\n", label_.c_str(), timeoutS_);
            std::fflush(stdout);
            ++misses_;
            unreported_ = true;
            return;
        }
        Samples& samples = samples_[label_];
        samples.first.push_back(msBetween(sent, first));
        std::printf("%s %.2f", label_.c_str(), samples.first.back());
        shown = first;
        if (hasRegion()) {
            if (!answers(lastArea_, Answer::inRegion) &&
                !nextChange(giveUp, shown, Answer::inRegion)) {
                std::printf(" (no change in the region within %.0f s)\n", timeoutS_);
                std::fflush(stdout);
                ++misses_;
                unreported_ = true;
                return;
            }
            samples.shown.push_back(msBetween(sent, shown));
            std::printf(" %.2f", samples.shown.back());
        }
        if (settleMs_ > 0) {
            const auto last = std::max(shown, waitStill(settleMs_, Answer::inRegion));
            samples.last.push_back(msBetween(sent, last));
            std::printf(" %.2f", samples.last.back());
        }
        std::printf("\n");
        std::fflush(stdout);
        unreported_ = true;
    }

    void train(double interval, double duration, const std::vector<std::string>& keys) {
        requireWindow();
        std::deque<Clock::time_point> waiting;
        Samples& samples = samples_[label_];
        const auto start = Clock::now();
        double worst = 0;
        size_t sent = 0;
        const auto answer = [&](Clock::time_point when) {
            for (const auto& at : waiting) {
                samples.first.push_back(msBetween(at, when));
                worst = std::max(worst, samples.first.back());
            }
            waiting.clear();
        };
        Clock::time_point when;
        while (msBetween(start, Clock::now()) < duration) {
            const auto next = start + std::chrono::microseconds(
                                          static_cast<long long>(double(sent) * interval * 1000));
            while (nextChange(next, when, Answer::any))
                answer(when);
            sendKey(keys[sent % keys.size()]);
            XFlush(display_);
            waiting.push_back(lastInput_ = Clock::now());
            ++sent;
        }
        const auto giveUp = after(timeoutS_ * 1000);
        while (!waiting.empty() && nextChange(giveUp, when, Answer::any))
            answer(when);
        std::printf("%s: %zu keys every %.0f ms, the longest wait %.1f ms%s\n", label_.c_str(),
                    sent, interval, worst, waiting.empty() ? "" : ", some keys never answered");
        std::fflush(stdout);
        misses_ += waiting.size();
        samples_[label_ + ", longest"].first.push_back(worst);
        unreported_ = true;
    }

    void report() {
        int width = 0;
        for (const auto& entry : samples_)
            width = std::max(width, static_cast<int>(entry.first.size()));
        for (const auto& [name, samples] : samples_) {
            std::printf("%-*s  first change %s\n", width, name.c_str(),
                        summary(samples.first).c_str());
            if (!samples.shown.empty())
                std::printf("%-*s  in region    %s\n", width, name.c_str(),
                            summary(samples.shown).c_str());
            if (!samples.last.empty())
                std::printf("%-*s  settled      %s\n", width, name.c_str(),
                            summary(samples.last).c_str());
        }
        if (misses_) std::printf("inputs without a change: %zu\n", misses_);
        std::fflush(stdout);
        unreported_ = false;
    }

    KeyCode keycode(const std::string& name, bool& shifted) {
        const KeySym symbol = XStringToKeysym(name.c_str());
        if (symbol == NoSymbol) fail("unknown keysym: " + name);
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        if (!code) fail("no key for " + name);
        // A keysym on the shifted level (an upper-case letter) needs Shift held.
        shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol &&
                  XkbKeycodeToKeysym(display_, code, 0, 1) == symbol;
        return code;
    }

    // "ctrl+End": modifiers held around the key.
    void sendKey(const std::string& combination) {
        std::vector<KeyCode> held;
        std::string rest = combination;
        for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
            const std::string modifier = rest.substr(0, plus);
            const char* name = modifier == "ctrl"    ? "Control_L"
                               : modifier == "shift" ? "Shift_L"
                               : modifier == "alt"   ? "Alt_L"
                                                     : nullptr;
            if (!name) fail("unknown modifier: " + modifier);
            held.push_back(XKeysymToKeycode(display_, XStringToKeysym(name)));
            rest = rest.substr(plus + 1);
        }
        bool shifted = false;
        const KeyCode code = keycode(rest, shifted);
        if (shifted) held.push_back(XKeysymToKeycode(display_, XStringToKeysym("Shift_L")));
        for (KeyCode modifier : held)
            XTestFakeKeyEvent(display_, modifier, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    }

    // The pointer goes first and the window settles (a row under it may light up), so that a
    // measured click times the click alone.
    void movePointer(int x, int y) {
        requireWindow();
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                              &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
        XFlush(display_);
        waitStill(quietMs_);
    }

    void sendButton() {
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    }

    Display* display_ = nullptr;
    int damageEvent_ = 0;
    Window window_ = 0;
    std::string label_ = "sample";
    double quietMs_ = 100, settleMs_ = 0, timeoutS_ = 30;
    int minWidth_ = 0;
    XRectangle region_{0, 0, 0, 0}, lastArea_{0, 0, 0, 0};
    bool trace_ = false;
    Clock::time_point lastInput_ = Clock::now();
    std::map<std::string, Samples> samples_;
    size_t misses_ = 0;
    bool unreported_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s < steps  (the steps are listed at the top of %s)\n",
                     argv[0], __FILE__);
        return 2;
    }
    Probe().run(std::cin);
    return 0;
}
