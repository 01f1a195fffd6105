// Watches a program on an X display from outside, as the user's eyes would. The display
// runs no window manager, so top-level windows are children of the root window and their
// mapping is seen directly.
//
//   bench_xprobe mapped TITLE -- PROGRAM [ARG...]
//       Launches the program and prints the milliseconds from the launch until a
//       top-level window whose title contains TITLE is mapped ("*": any window); then
//       kills the program.
//   bench_xprobe typing [--open PATH] [--keys N] [--at start|middle|end] [--rate R]
//                [--scroll-bar DX,FY] [--scroll-button B] TITLE -- PROGRAM [ARG...]
//       Launches the program and waits for its window whose title contains TITLE. With
//       --open, first opens PATH through the program's File Open dialog (Alt+F, O, the
//       path, Enter) and waits for the title to name the file. Then puts the caret at the
//       end (Ctrl+End, unless told), the start (Ctrl+Home) or the middle: pointer button B
//       (2 unless told: a Qt scroll bar jumps there on the middle button, a GTK one on the
//       first) on the vertical scroll bar, DX pixels left of the window's right edge and
//       FY of its height down (7,0.5 unless told: the middle of the bar's trough), then a
//       click in the middle of the window. Then N times (5 unless told) after one
//       unmeasured warm-up key: waits until the window's pixels are still (a blinking
//       caret allowed), presses and releases the "a" key through XTest, and prints the
//       milliseconds until the window's pixels first differ from every still picture.
//       With --rate, the N keys go at R a second on a fixed clock instead, without waiting
//       for the window; a key counts as shown at the first new picture after it, and
//       every key still waiting then counts as shown with it.
//   bench_xprobe opening --open PATH [--keys N] [--open-key alt|ctrl] [--dialog TITLE]
//                TITLE -- PROGRAM [ARG...]
//       N times (3 unless told), each in a fresh run of the program: launches it, waits
//       for its window, still, and opens PATH through its File Open dialog: Alt+F, O
//       (alt, as for typing) or Ctrl+O (ctrl), the dialog whose title contains TITLE
//       ("File Open" unless told; a GTK file chooser takes a typed "/" as the start of a
//       path), the path, Enter. Prints the milliseconds from Enter to the first
//       appearance of the picture the window holds when, its title naming the file, it
//       is first at rest: its pixels still and the program's main thread waiting for
//       events for 400 ms (a blinking caret holds each picture longer).
//   bench_xprobe paging [--open PATH] [--keys N] [--presses P] TITLE -- PROGRAM [ARG...]
//       The same launch and Open; then Ctrl+Home, and N times: the window still, P presses
//       of Page Down (50 unless told) at once, and prints the milliseconds from the first
//       press to the last repaint: the first appearance of the picture the window comes to
//       rest on (a blinking caret's two pictures both count as that picture).
//
// Exit status 0 when every figure was printed; otherwise a reason on stderr.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string &why);

Display *g_dpy = nullptr;
pid_t g_child = 0;
// Set by an X error: a window that went away between two requests, for one.
bool g_xError = false;

int onXError(Display *, XErrorEvent *)
{
    g_xError = true;
    return 0;
}

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "bench_xprobe: %s\n", why.c_str());
    if (g_child > 0) {
        ::kill(g_child, SIGKILL);
        ::waitpid(g_child, nullptr, 0);
    }
    std::exit(1);
}

pid_t launch(char **argv)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("cannot fork");
    if (pid == 0) {
        // The program dies with the probe, whatever ends the probe.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // The program's own output would mix with the figures; it goes nowhere.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    return pid;
}

void finish()
{
    if (g_child > 0) {
        ::kill(g_child, SIGKILL);
        ::waitpid(g_child, nullptr, 0);
        g_child = 0;
    }
}

bool childAlive()
{
    int status = 0;
    return ::waitpid(g_child, &status, WNOHANG) == 0;
}

std::string titleOf(Window w)
{
    // Qt and GTK set both; _NET_WM_NAME carries UTF-8.
    static const Atom netName = XInternAtom(g_dpy, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(g_dpy, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(g_dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success
        && data) {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char *name = nullptr;
        if (XFetchName(g_dpy, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

bool titleMatches(Window w, const std::string &wanted)
{
    return wanted == "*" || titleOf(w).find(wanted) != std::string::npos;
}

// A viewable top-level window whose title contains the text, the largest if several.
Window findWindow(const std::string &wanted)
{
    Window root = DefaultRootWindow(g_dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window best = 0;
    long bestArea = 0;
    if (!XQueryTree(g_dpy, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count; ++i) {
        // A window may go away between the listing and the question.
        XWindowAttributes a;
        g_xError = false;
        const bool known = XGetWindowAttributes(g_dpy, children[i], &a) && !g_xError;
        if (!known || a.map_state != IsViewable || a.override_redirect)
            continue;
        if (!titleMatches(children[i], wanted))
            continue;
        const long area = long(a.width) * a.height;
        if (area > bestArea) {
            bestArea = area;
            best = children[i];
        }
    }
    if (children)
        XFree(children);
    return best;
}

Window waitForWindow(const std::string &wanted, double timeoutMs)
{
    const auto t0 = Clock::now();
    while (msSince(t0) < timeoutMs) {
        if (Window w = findWindow(wanted))
            return w;
        if (!childAlive())
            fail("the program ended before its window \"" + wanted + "\" showed");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fail("no window titled \"" + wanted + "\" within " + std::to_string(int(timeoutMs / 1000)) + " s");
}

void focus(Window w)
{
    XRaiseWindow(g_dpy, w);
    XSetInputFocus(g_dpy, w, RevertToParent, CurrentTime);
    // The pointer stays off the program's windows, so no hover effect changes a pixel.
    const Screen *s = DefaultScreenOfDisplay(g_dpy);
    XWarpPointer(g_dpy, None, DefaultRootWindow(g_dpy), 0, 0, 0, 0, s->width - 2, s->height - 2);
    XSync(g_dpy, False);
}

void pressKeysym(KeySym sym, bool withShift = false, KeySym modifier = 0)
{
    const KeyCode code = XKeysymToKeycode(g_dpy, sym);
    if (code == 0)
        fail("no key for a character to type");
    const bool needsShift = withShift || XkbKeycodeToKeysym(g_dpy, code, 0, 0) != sym;
    const KeyCode shift = XKeysymToKeycode(g_dpy, XK_Shift_L);
    const KeyCode mod = modifier ? XKeysymToKeycode(g_dpy, modifier) : 0;
    if (mod)
        XTestFakeKeyEvent(g_dpy, mod, True, CurrentTime);
    if (needsShift)
        XTestFakeKeyEvent(g_dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(g_dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(g_dpy, code, False, CurrentTime);
    if (needsShift)
        XTestFakeKeyEvent(g_dpy, shift, False, CurrentTime);
    if (mod)
        XTestFakeKeyEvent(g_dpy, mod, False, CurrentTime);
    XFlush(g_dpy);
}

void typeText(const std::string &text)
{
    for (char c : text) {
        KeySym sym = 0;
        switch (c) {
        case '/': sym = XK_slash; break;
        case '.': sym = XK_period; break;
        case '-': sym = XK_minus; break;
        case '_': sym = XK_underscore; break;
        case ' ': sym = XK_space; break;
        case '~': sym = XK_asciitilde; break;
        default: {
            const char s[2] = {c, 0};
            sym = XStringToKeysym(s);
        }
        }
        if (sym == NoSymbol)
            fail(std::string("cannot type the character ") + c);
        pressKeysym(sym);
        // The program reads the keys in its own time; a tiny pause keeps their order.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A fingerprint of the window's pixels as the server holds them.
uint64_t picture(Window w)
{
    XWindowAttributes a;
    g_xError = false;
    if (!XGetWindowAttributes(g_dpy, w, &a) || g_xError)
        fail("the window went away");
    XImage *image = XGetImage(g_dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image || g_xError)
        fail("cannot read the window's pixels");
    // FNV-1a over 64-bit words: fast enough to poll the window without a pause.
    uint64_t h = 1469598103934665603ull;
    const size_t bytes = size_t(image->bytes_per_line) * size_t(image->height);
    const char *p = image->data;
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        h ^= word;
        h *= 1099511628211ull;
    }
    XDestroyImage(image);
    return h;
}

// Waits until the window is still: no new picture for 1.2 s. A blinking caret gives two
// pictures that alternate; both are kept. Returns every still picture seen.
std::set<uint64_t> stillPictures(Window w, double timeoutMs)
{
    const auto t0 = Clock::now();
    std::set<uint64_t> seen;
    auto lastNew = Clock::now();
    while (msSince(t0) < timeoutMs) {
        const uint64_t p = picture(w);
        if (seen.insert(p).second)
            lastNew = Clock::now();
        // More than a few pictures: something is still being drawn; start over.
        if (seen.size() > 6) {
            seen.clear();
            lastNew = Clock::now();
        }
        if (msSince(lastNew) >= 1200)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    fail("the window did not become still within " + std::to_string(int(timeoutMs / 1000)) + " s");
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int mapped(const std::string &title, char **argv)
{
    const Window root = DefaultRootWindow(g_dpy);
    XSelectInput(g_dpy, root, SubstructureNotifyMask);
    XSync(g_dpy, False);
    const auto t0 = Clock::now();
    g_child = launch(argv);
    while (true) {
        while (XPending(g_dpy)) {
            XEvent e;
            XNextEvent(g_dpy, &e);
            if (e.type == MapNotify && e.xmap.event == root && !e.xmap.override_redirect
                && titleMatches(e.xmap.window, title)) {
                const double elapsed = msSince(t0);
                finish();
                std::printf("%.3f\n", elapsed);
                return 0;
            }
        }
        if (msSince(t0) > 60000)
            fail("no window titled \"" + title + "\" mapped within 60 s");
        if (!childAlive())
            fail("the program ended before its window \"" + title + "\" was mapped");
        // Wait for the next event without spinning.
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(g_dpy), &fds);
        timeval tv{0, 20000};
        ::select(ConnectionNumber(g_dpy) + 1, &fds, nullptr, nullptr, &tv);
    }
}

void pressButton(Window w, int x, int y, unsigned int button)
{
    XWarpPointer(g_dpy, None, w, 0, 0, 0, 0, x, y);
    XSync(g_dpy, False);
    XTestFakeButtonEvent(g_dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(g_dpy, button, False, CurrentTime);
    XSync(g_dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// How a program's File Open dialog is reached and named.
struct OpenDialog
{
    bool ctrlO = false; // Ctrl+O rather than Alt+F, O
    std::string title = "File Open";
};

// Opens the file through the program's File Open dialog, its window still; returns when
// Enter has been pressed in the dialog.
Clock::time_point openThroughDialog(Window w, const std::string &path, const OpenDialog &how)
{
    stillPictures(w, 60000);
    if (how.ctrlO) {
        pressKeysym(XK_o, false, XK_Control_L);
    } else {
        pressKeysym(XK_f, false, XK_Alt_L);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pressKeysym(XK_o);
    }
    const Window dialog = waitForWindow(how.title, 30000);
    focus(dialog);
    stillPictures(dialog, 30000);
    if (how.ctrlO) {
        // A GTK file chooser opens its location field on the first "/", and may have
        // put its own text there by the time the rest comes.
        typeText(path.substr(0, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pressKeysym(XK_a, false, XK_Control_L);
    } else {
        pressKeysym(XK_a, false, XK_Control_L);
    }
    typeText(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto enter = Clock::now();
    pressKeysym(XK_Return);
    return enter;
}

// Launches the program, opens the file if told and returns its window, still.
Window launchAndOpen(const std::string &title, const std::string &openPath, char **argv)
{
    g_child = launch(argv);
    Window w = waitForWindow(title, 120000);
    focus(w);
    if (!openPath.empty()) {
        openThroughDialog(w, openPath, {});
        w = waitForWindow(baseName(openPath), 300000);
        focus(w);
    }
    stillPictures(w, 600000);
    return w;
}

struct ScrollBar
{
    int fromRight = 7;
    double down = 0.5;
    unsigned int button = 2;
};

void placeCaret(Window w, const std::string &at, const ScrollBar &bar)
{
    if (at == "start") {
        pressKeysym(XK_Home, false, XK_Control_L);
    } else if (at == "middle") {
        XWindowAttributes a;
        if (!XGetWindowAttributes(g_dpy, w, &a))
            fail("the window went away");
        pressButton(w, a.width - bar.fromRight, int(a.height * bar.down), bar.button);
        stillPictures(w, 600000);
        pressButton(w, a.width / 2, a.height / 2, 1);
        focus(w);
    } else if (at == "end") {
        pressKeysym(XK_End, false, XK_Control_L);
    } else {
        fail("unknown place " + at);
    }
    // An editor that colours the text in the background has to work its way down to the
    // caret first, without changing the picture meanwhile; the keys are typed after a
    // pause, the same for every program, as a user who jumped and then reads a moment.
    std::this_thread::sleep_for(std::chrono::seconds(10));
}

void pressA()
{
    const KeyCode a = XKeysymToKeycode(g_dpy, XK_a);
    XTestFakeKeyEvent(g_dpy, a, True, CurrentTime);
    XTestFakeKeyEvent(g_dpy, a, False, CurrentTime);
    XFlush(g_dpy);
}

// Keys on a fixed clock: each key's time from its press to the first new picture after it.
void typeAtRate(Window w, int keys, double perSecond)
{
    const double interval = 1000.0 / perSecond;
    std::vector<double> pressedAt, shownAfter;
    std::vector<size_t> waiting;
    const auto t0 = Clock::now();
    uint64_t last = picture(w);
    while (pressedAt.size() < size_t(keys) || !waiting.empty()) {
        if (pressedAt.size() < size_t(keys) && msSince(t0) >= double(pressedAt.size()) * interval) {
            pressA();
            waiting.push_back(pressedAt.size());
            pressedAt.push_back(msSince(t0));
            shownAfter.push_back(-1);
        }
        const uint64_t now = picture(w);
        if (now != last) {
            last = now;
            const double at = msSince(t0);
            for (size_t k : waiting)
                shownAfter[k] = at - pressedAt[k];
            waiting.clear();
        }
        if (msSince(t0) > double(keys) * interval + 120000)
            fail("the window did not change within 120 s of a key");
    }
    for (double v : shownAfter)
        std::printf("%.3f\n", v);
    std::fflush(stdout);
}

int typing(const std::string &title, const std::string &openPath, int keys, const std::string &at, double rate,
           const ScrollBar &bar, char **argv)
{
    const Window w = launchAndOpen(title, openPath, argv);
    placeCaret(w, at, bar);
    // The first key may meet work a program left for later (Geany's after a large
    // file); it is typed but not counted, as the in-process cases warm up.
    for (int i = -1; i < (rate > 0 ? 0 : keys); ++i) {
        const std::set<uint64_t> still = stillPictures(w, 600000);
        const auto t0 = Clock::now();
        pressA();
        while (still.count(picture(w))) {
            if (msSince(t0) > 120000)
                fail("the window did not change within 120 s of a key");
        }
        const double took = msSince(t0);
        if (i >= 0) {
            std::printf("%.3f\n", took);
            std::fflush(stdout);
        }
    }
    if (rate > 0) {
        stillPictures(w, 600000);
        typeAtRate(w, keys, rate);
    }
    finish();
    return 0;
}

// Whether the program's main thread is waiting for events (asleep in poll, select or
// epoll, as an idle event loop is): not drawing, laying out or waiting for threads of
// its own.
bool waitsForEvents()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/wchan", int(g_child), int(g_child));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    char where[128] = {};
    const size_t n = std::fread(where, 1, sizeof where - 1, f);
    std::fclose(f);
    where[n] = 0;
    return std::strstr(where, "poll") || std::strstr(where, "select");
}

// The time from t0 to the first appearance of the picture the window holds when, its
// title naming the file, it is at rest: the pixels still and the main thread waiting for
// events (in nine of ten looks) for restMs. A program laying out the page before its
// paint holds an old picture, but is not waiting for events (nor is one whose main
// thread waits for threads doing the layout); a blinking caret holds each of its
// pictures longer than that; what comes after the program has gone back to its events
// (the marks of a check running in a thread of its own, say) comes after the page.
double toRest(Window w, const std::string &name, Clock::time_point t0, double restMs, double timeoutMs)
{
    uint64_t last = picture(w);
    double lastAt = -1;
    bool named = false;
    std::vector<std::pair<double, bool>> looks; // (ms since t0, waiting for events)
    while (true) {
        const uint64_t p = picture(w);
        const double now = msSince(t0);
        if (p != last) {
            last = p;
            lastAt = now;
            looks.clear();
        }
        looks.emplace_back(now, waitsForEvents());
        while (looks.size() > 1 && looks[1].first <= now - restMs)
            looks.erase(looks.begin());
        const size_t waiting =
            size_t(std::count_if(looks.begin(), looks.end(), [](const auto &l) { return l.second; }));
        named = named || titleMatches(w, name);
        // The dialog going away changes the window's pixels at least once.
        if (named && lastAt >= 0 && looks.front().first <= now - restMs && looks.size() >= 10 &&
            waiting * 10 >= looks.size() * 9)
            return lastAt;
        if (now > timeoutMs)
            fail("the window did not come to rest within " + std::to_string(int(timeoutMs / 1000)) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int opening(const std::string &title, const std::string &openPath, int samples, const OpenDialog &how, char **argv)
{
    if (openPath.empty())
        fail("opening wants --open PATH");
    for (int i = 0; i < samples; ++i) {
        g_child = launch(argv);
        Window w = waitForWindow(title, 120000);
        focus(w);
        const auto enter = openThroughDialog(w, openPath, how);
        const double took = toRest(w, baseName(openPath), enter, 400, 300000);
        std::printf("%.3f\n", took);
        std::fflush(stdout);
        finish();
    }
    return 0;
}

int paging(const std::string &title, const std::string &openPath, int samples, int presses, char **argv)
{
    const Window w = launchAndOpen(title, openPath, argv);
    const KeyCode next = XKeysymToKeycode(g_dpy, XK_Next);
    pressKeysym(XK_Home, false, XK_Control_L);
    // The same pause as before typing, for a program that colours in the background.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Each run pages on from where the last one stopped, through text not shown before,
    // as a reader paging through the document meets it.
    for (int i = 0; i < samples; ++i) {
        // The pictures before the presses (both phases of a blinking caret) are not new.
        std::set<uint64_t> seen = stillPictures(w, 600000);
        const std::set<uint64_t> seen0 = seen;
        uint64_t last = picture(w);
        // Every change of the picture from the first press on, with its time.
        std::vector<std::pair<double, uint64_t>> changes;
        const auto t0 = Clock::now();
        for (int p = 0; p < presses; ++p) {
            XTestFakeKeyEvent(g_dpy, next, True, CurrentTime);
            XTestFakeKeyEvent(g_dpy, next, False, CurrentTime);
        }
        XFlush(g_dpy);
        // A program busy with the first press may take a while to show anything; once it
        // has, the window is at rest after 1.5 s without a new picture.
        auto lastNew = Clock::now();
        while (changes.empty() || msSince(lastNew) < 1500) {
            const uint64_t p = picture(w);
            if (p != last) {
                changes.emplace_back(msSince(t0), p);
                last = p;
                if (seen.insert(p).second)
                    lastNew = Clock::now();
            }
            if (msSince(t0) > 300000)
                fail("the window did not come to rest within 300 s of Page Down");
        }
        // The pictures it rests on: the last new one and whatever followed it (the other
        // phase of a blinking caret).
        std::set<uint64_t> shown = seen0;
        size_t newest = 0;
        for (size_t k = 0; k < changes.size(); ++k)
            if (shown.insert(changes[k].second).second)
                newest = k;
        std::set<uint64_t> rest;
        for (size_t k = newest; k < changes.size(); ++k)
            rest.insert(changes[k].second);
        // The first time a resting picture showed, after the last picture that was not one.
        size_t first = changes.size();
        while (first > 0 && rest.count(changes[first - 1].second))
            --first;
        if (changes.empty() || seen0.count(changes.back().second))
            fail("Page Down did not move the window's text");
        std::printf("%.3f\n", changes[first].first);
        std::fflush(stdout);
    }
    finish();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int dash = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            dash = i;
            break;
        }
    if (argc < 4 || dash == 0 || dash + 1 >= argc)
        fail("usage: bench_xprobe mapped|typing|opening|paging [OPTION...] TITLE -- PROGRAM [ARG...]");
    g_dpy = XOpenDisplay(nullptr);
    if (!g_dpy)
        fail("cannot open the X display");
    XSetErrorHandler(onXError);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(g_dpy, &event, &error, &major, &minor))
        fail("the X server has no XTEST extension");
    const std::string mode = argv[1];
    std::string openPath, at = "end";
    int keys = 5, presses = 50;
    double rate = 0;
    ScrollBar bar;
    OpenDialog dialog;
    bool keysGiven = false;
    for (int i = 2; i < dash - 1; ++i) {
        const bool hasValue = i + 1 < dash - 1;
        if (std::strcmp(argv[i], "--open") == 0 && hasValue)
            openPath = argv[++i];
        else if (std::strcmp(argv[i], "--keys") == 0 && hasValue) {
            keys = std::atoi(argv[++i]);
            keysGiven = true;
        }
        else if (std::strcmp(argv[i], "--open-key") == 0 && hasValue)
            dialog.ctrlO = std::strcmp(argv[++i], "ctrl") == 0;
        else if (std::strcmp(argv[i], "--dialog") == 0 && hasValue)
            dialog.title = argv[++i];
        else if (std::strcmp(argv[i], "--presses") == 0 && hasValue)
            presses = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--at") == 0 && hasValue)
            at = argv[++i];
        else if (std::strcmp(argv[i], "--rate") == 0 && hasValue)
            rate = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--scroll-button") == 0 && hasValue)
            bar.button = unsigned(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--scroll-bar") == 0 && hasValue) {
            if (std::sscanf(argv[++i], "%d,%lf", &bar.fromRight, &bar.down) != 2)
                fail("--scroll-bar wants DX,FY");
        }
        else
            fail(std::string("unknown option ") + argv[i]);
    }
    const std::string title = argv[dash - 1];
    char **program = argv + dash + 1;
    if (mode == "mapped")
        return mapped(title, program);
    if (mode == "typing")
        return typing(title, openPath, keys, at, rate, bar, program);
    if (mode == "opening")
        return opening(title, openPath, keysGiven ? keys : 3, dialog, program);
    if (mode == "paging")
        return paging(title, openPath, keys, presses, program);
    fail("unknown mode " + mode);
}
