#include "imageio/clipboard_x11_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imageio/bmp_file.h"
#include "imageio/clipboard.h"
#include "imageio/image_file.h"
#include "raster/checked_size.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr auto kAnswerTime = std::chrono::seconds(kDesktopAnswerSeconds);

// Largest picture accepted from another program: a bitmap file with the
// largest pixel data a bitmap can hold, header, masks and a full table.
constexpr uint64_t kMaxTransferBytes = kMaxDibBytes + 14 + 40 + 12 + 1024;

// Property reads ask for at most this many 4-byte units at a time.
constexpr uint32_t kPropertyReadLongs = 1u << 20;

// Answers larger than this go in parts of this size (INCR).
constexpr size_t kPartBytes = 256 * 1024;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Connection {
    xcb_connection_t* c = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

enum AtomIndex {
    kClipboard,
    kTargets,
    kTimestamp,
    kMultiple,
    kIncr,
    kImageBmp,
    kImageXBmp,
    kImageXMsBmp,
    kImagePng,
    kImageJpeg,
    kTransfer,
    kClipboardManager,
    kSaveTargets,
    kAtomCount
};
constexpr const char* kAtomNames[kAtomCount] = {
    "CLIPBOARD",  "TARGETS",           "TIMESTAMP",         "MULTIPLE",     "INCR",
    "image/bmp",  "image/x-bmp",       "image/x-MS-bmp",    "image/png",
    "image/jpeg", "TAVIMORE_TRANSFER", "CLIPBOARD_MANAGER", "SAVE_TARGETS"};

// A connection to the display with a window of our own, which receives
// selection answers in its property kTransfer, and the atoms by name.
struct Desktop {
    Connection connection;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t atoms[kAtomCount] = {};
};

bool ConnectDesktop(Desktop& d) {
    int screenNumber = 0;
    d.connection.c = xcb_connect(nullptr, &screenNumber);
    xcb_connection_t* c = d.connection.c;
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screen.rem; ++i) xcb_screen_next(&screen);
    if (!screen.rem) return false;

    xcb_intern_atom_cookie_t cookies[kAtomCount];
    for (int i = 0; i < kAtomCount; ++i) {
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    }
    for (int i = 0; i < kAtomCount; ++i) {
        Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, cookies[i], nullptr));
        if (!atom) return false;
        d.atoms[i] = atom->atom;
    }
    d.window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    const xcb_void_cookie_t made = xcb_create_window_checked(
        c, XCB_COPY_FROM_PARENT, d.window, screen.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    Reply<xcb_generic_error_t> error(xcb_request_check(c, made));
    return !error;
}

// The next event, or none when the deadline passes first or the connection
// fails. Clock::time_point::max() waits for as long as the display lives.
Reply<xcb_generic_event_t> NextEvent(xcb_connection_t* c, Clock::time_point deadline) {
    xcb_flush(c);
    for (;;) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(c)) return Reply<xcb_generic_event_t>(event);
        if (xcb_connection_has_error(c)) return nullptr;
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return nullptr;
            timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
        if (poll(&readable, 1, timeout) < 0 && errno != EINTR) return nullptr;
    }
}

uint8_t EventType(const xcb_generic_event_t& event) { return event.response_type & 0x7F; }

// Reads and deletes the transfer property of our window. False when it
// cannot be read or holds more than `limit` bytes.
bool TakeProperty(Desktop& d, xcb_atom_t& type, uint8_t& format, Bytes& bytes, uint64_t limit) {
    xcb_connection_t* c = d.connection.c;
    bytes.clear();
    uint32_t offsetLongs = 0;
    for (;;) {
        // The property is deleted by the read that reaches its end.
        const xcb_get_property_cookie_t cookie = xcb_get_property(
            c, 1, d.window, d.atoms[kTransfer], XCB_GET_PROPERTY_TYPE_ANY, offsetLongs, kPropertyReadLongs);
        Reply<xcb_get_property_reply_t> part(xcb_get_property_reply(c, cookie, nullptr));
        if (!part) return false;
        type = part->type;
        format = part->format;
        const int length = xcb_get_property_value_length(part.get());
        uint64_t total = 0;
        if (length < 0 || !CheckedAdd(bytes.size(), static_cast<uint64_t>(length), total) ||
            !CheckedAdd(total, part->bytes_after, total) || total > limit) {
            return false;
        }
        const auto* value = static_cast<const unsigned char*>(xcb_get_property_value(part.get()));
        bytes.insert(bytes.end(), value, value + length);
        if (part->bytes_after == 0) return true;
        if (length == 0 || length % 4 != 0) return false;
        offsetLongs += static_cast<uint32_t>(length / 4);
    }
}

// Asks the clipboard's owner for `target` and collects the answer, in parts
// when the owner sends it so (INCR). False when the owner refuses, sends
// something malformed or too large, or is silent for kAnswerTime.
bool ConvertClipboard(Desktop& d, xcb_atom_t target, xcb_atom_t& type, uint8_t& format, Bytes& bytes) {
    xcb_connection_t* c = d.connection.c;
    const xcb_atom_t property = d.atoms[kTransfer];
    xcb_delete_property(c, d.window, property);
    xcb_convert_selection(c, d.window, d.atoms[kClipboard], target, property, XCB_CURRENT_TIME);
    auto deadline = Clock::now() + kAnswerTime;
    for (;;) {
        Reply<xcb_generic_event_t> event = NextEvent(c, deadline);
        if (!event) return false;
        if (EventType(*event) != XCB_SELECTION_NOTIFY) continue;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (notify->requestor != d.window || notify->selection != d.atoms[kClipboard] || notify->target != target) {
            continue;
        }
        if (notify->property == XCB_NONE) return false;
        break;
    }
    if (!TakeProperty(d, type, format, bytes, kMaxTransferBytes) || type == XCB_NONE) return false;
    if (type != d.atoms[kIncr]) return true;

    // Deleting the INCR property asked for the first part; each new value
    // of the property is the next part, and an empty one ends the answer.
    bytes.clear();
    Bytes part;
    uint8_t partFormat = 0;
    deadline = Clock::now() + kAnswerTime;
    for (;;) {
        Reply<xcb_generic_event_t> event = NextEvent(c, deadline);
        if (!event) return false;
        if (EventType(*event) != XCB_PROPERTY_NOTIFY) continue;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (change->window != d.window || change->atom != property || change->state != XCB_PROPERTY_NEW_VALUE) {
            continue;
        }
        if (!TakeProperty(d, type, partFormat, part, kMaxTransferBytes - bytes.size())) return false;
        if (part.empty()) return type != XCB_NONE;
        // Every part is in the units of the first.
        if (bytes.empty()) format = partFormat;
        if (partFormat != format) return false;
        bytes.insert(bytes.end(), part.begin(), part.end());
        deadline = Clock::now() + kAnswerTime;
    }
}

// The best picture among the targets the owner offers, or none.
xcb_atom_t ChoosePictureTarget(Desktop& d) {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    Bytes list;
    if (!ConvertClipboard(d, d.atoms[kTargets], type, format, list) || format != 32) return XCB_NONE;
    std::vector<xcb_atom_t> offered(list.size() / 4);
    std::memcpy(offered.data(), list.data(), offered.size() * 4);
    for (AtomIndex preferred : {kImageBmp, kImageXBmp, kImageXMsBmp, kImagePng, kImageJpeg}) {
        if (std::find(offered.begin(), offered.end(), d.atoms[preferred]) != offered.end()) {
            return d.atoms[preferred];
        }
    }
    return XCB_NONE;
}

// This process's side of the desktop clipboard.
struct DesktopState {
    bool decided = false;
    bool usable = false;
    Desktop desktop;
    bool open = false;
    HGLOBAL received = nullptr;             // stays the clipboard's until closed
    xcb_atom_t pictureTarget = XCB_NONE;    // as the last look at the targets found
};

DesktopState& State() {
    static DesktopState state;
    return state;
}

// ---- The owner process ----

// One answer on its way in parts (INCR): the requestor deletes the property
// to ask for the next part.
struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t target = XCB_NONE;
    std::span<const unsigned char> data;
    size_t sent = 0;
    Clock::time_point deadline;
};

struct Offer {
    Desktop desktop;
    std::span<const unsigned char> bmp;  // in the memory file the run made
    std::span<const unsigned char> png;
    xcb_timestamp_t acquired = 0;
    bool owned = false;
    size_t partBytes = kPartBytes;
    std::vector<Transfer> transfers;
};

// The server's time now, read from the notice of an empty append to our
// own window's property; false when no notice comes.
bool GetServerTime(Desktop& d, xcb_timestamp_t& time) {
    xcb_connection_t* c = d.connection.c;
    xcb_change_property(c, XCB_PROP_MODE_APPEND, d.window, d.atoms[kTransfer], XCB_ATOM_STRING, 8, 0, nullptr);
    const auto deadline = Clock::now() + kAnswerTime;
    while (Reply<xcb_generic_event_t> event = NextEvent(c, deadline)) {
        if (EventType(*event) != XCB_PROPERTY_NOTIFY) continue;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (change->window == d.window && change->atom == d.atoms[kTransfer]) {
            time = change->time;
            return true;
        }
    }
    return false;
}

void Notify(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
}

// Sends the next part of a transfer; false once the empty last part is sent.
bool SendNextPart(Offer& o, Transfer& t) {
    xcb_connection_t* c = o.desktop.connection.c;
    const size_t count = std::min(o.partBytes, t.data.size() - t.sent);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.target, 8,
                        static_cast<uint32_t>(count), t.data.data() + t.sent);
    t.sent += count;
    t.deadline = Clock::now() + kAnswerTime;
    if (count > 0) return true;
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c, t.requestor, XCB_CW_EVENT_MASK, &none);
    return false;
}

// Puts a picture into the requestor's property: whole, or announced with
// INCR and then sent in parts as the requestor takes them.
void SendPicture(Offer& o, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                 std::span<const unsigned char> data) {
    xcb_connection_t* c = o.desktop.connection.c;
    std::erase_if(o.transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (data.size() <= o.partBytes) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                            static_cast<uint32_t>(data.size()), data.data());
        return;
    }
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
    const uint32_t announced = static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, o.desktop.atoms[kIncr], 32, 1, &announced);
    Transfer t;
    t.requestor = requestor;
    t.property = property;
    t.target = target;
    t.data = data;
    t.deadline = Clock::now() + kAnswerTime;
    o.transfers.push_back(t);
}

// Puts the answer for one target into the requestor's property; false when
// the target is not offered.
bool ConvertTarget(Offer& o, xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    xcb_connection_t* c = o.desktop.connection.c;
    const xcb_atom_t* atoms = o.desktop.atoms;
    if (property == XCB_NONE) return false;
    if (target == atoms[kTargets]) {
        const xcb_atom_t offered[] = {atoms[kTargets], atoms[kTimestamp], atoms[kMultiple], atoms[kImageBmp],
                                      atoms[kImagePng]};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32, std::size(offered),
                            offered);
    } else if (target == atoms[kTimestamp]) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &o.acquired);
    } else if (target == atoms[kImageBmp] || target == atoms[kImagePng]) {
        SendPicture(o, requestor, target, property, target == atoms[kImageBmp] ? o.bmp : o.png);
    } else {
        return false;
    }
    return true;
}

// Answers a MULTIPLE request: the requestor's property lists pairs of target
// and property; each target is converted into its property, and a target
// that cannot be is replaced by none in the list.
bool ConvertMultiple(Offer& o, xcb_window_t requestor, xcb_atom_t property) {
    xcb_connection_t* c = o.desktop.connection.c;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyReadLongs);
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(c, cookie, nullptr));
    if (!list || list->format != 32 || list->bytes_after != 0) return false;
    std::vector<xcb_atom_t> pairs(static_cast<size_t>(xcb_get_property_value_length(list.get())) / 4);
    std::memcpy(pairs.data(), xcb_get_property_value(list.get()), pairs.size() * 4);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs[i] == o.desktop.atoms[kMultiple] || !ConvertTarget(o, requestor, pairs[i], pairs[i + 1])) {
            pairs[i] = XCB_NONE;
        }
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, list->type, 32,
                        static_cast<uint32_t>(pairs.size()), pairs.data());
    return true;
}

void Answer(Offer& o, const xcb_selection_request_event_t& request) {
    const xcb_atom_t* atoms = o.desktop.atoms;
    // Requestors too old to know a property name use the target's.
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    const bool current = o.owned && request.selection == atoms[kClipboard] &&
                         (request.time == XCB_CURRENT_TIME || request.time >= o.acquired);
    bool answered = false;
    if (current && request.target == atoms[kMultiple]) {
        answered = request.property != XCB_NONE && ConvertMultiple(o, request.requestor, request.property);
    } else if (current) {
        answered = ConvertTarget(o, request.requestor, request.target, property);
    }
    Notify(o.desktop.connection.c, request, answered ? property : XCB_NONE);
}

// Serves the offer until another program owns the clipboard and every
// transfer under way has ended, or the display goes away.
void ServeOffer(Offer& o) {
    xcb_connection_t* c = o.desktop.connection.c;
    for (;;) {
        // A requestor that stops taking parts is given up.
        const auto now = Clock::now();
        std::erase_if(o.transfers, [&](const Transfer& t) { return t.deadline <= now; });
        if (!o.owned && o.transfers.empty()) return;
        auto deadline = Clock::time_point::max();
        for (const Transfer& t : o.transfers) deadline = std::min(deadline, t.deadline);

        Reply<xcb_generic_event_t> event = NextEvent(c, deadline);
        if (!event) {
            if (xcb_connection_has_error(c)) return;
            continue;
        }
        switch (EventType(*event)) {
        case XCB_SELECTION_REQUEST:
            Answer(o, *reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
            break;
        case XCB_SELECTION_CLEAR: {
            const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event.get());
            if (clear->selection == o.desktop.atoms[kClipboard]) o.owned = false;
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change->state != XCB_PROPERTY_DELETE) break;
            for (auto t = o.transfers.begin(); t != o.transfers.end(); ++t) {
                if (t->requestor == change->window && t->property == change->atom) {
                    if (!SendNextPart(o, *t)) o.transfers.erase(t);
                    break;
                }
            }
            break;
        }
        default:
            break;  // errors about requestors that went away, other notices
        }
    }
}

// Takes the clipboard for the offer and tells the waiting run through
// `readyFd` ('1' once the picture is on the clipboard, '0' on failure).
void RunOwner(Offer& o, int readyFd) {
    const char failed = '0';
    const char ready = '1';
    if (!ConnectDesktop(o.desktop)) {
        (void)!write(readyFd, &failed, 1);
        return;
    }
    Desktop& d = o.desktop;
    xcb_connection_t* c = d.connection.c;
    const uint32_t largest = xcb_get_maximum_request_length(c);  // in 4-byte units
    if (largest > 0) o.partBytes = std::min<size_t>(kPartBytes, static_cast<size_t>(largest) * 4 - 64);
    // The server ignores a claim older than the last change of owner, which
    // another program may have made just after our time was read: such a
    // claim is made again with a new time.
    for (int attempt = 0; attempt < 3 && !o.owned && GetServerTime(d, o.acquired); ++attempt) {
        xcb_set_selection_owner(c, d.window, d.atoms[kClipboard], o.acquired);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, d.atoms[kClipboard]), nullptr));
        o.owned = owner && owner->owner == d.window;
    }
    (void)!write(readyFd, o.owned ? &ready : &failed, 1);
    close(readyFd);
    if (!o.owned) return;

    // A clipboard manager, when the desktop runs one, takes a copy that
    // outlives this process; an empty property asks it to save every target.
    Reply<xcb_get_selection_owner_reply_t> manager(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, d.atoms[kClipboardManager]), nullptr));
    if (manager && manager->owner != XCB_NONE) {
        xcb_delete_property(c, d.window, d.atoms[kTransfer]);
        xcb_convert_selection(c, d.window, d.atoms[kClipboardManager], d.atoms[kSaveTargets], d.atoms[kTransfer],
                              o.acquired);
    }
    ServeOffer(o);
}

// Waits up to kAnswerTime for one byte from `fd`; true when it is '1'.
bool WaitForReady(int fd) {
    const auto deadline = Clock::now() + kAnswerTime;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        const int polled = poll(&readable, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char answer = 0;
        const ssize_t n = read(fd, &answer, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 && answer == '1';
    }
}

// The owner process is this program started again under the name
// kOwnerName, with the offer in a memory file at kOfferFd ([bitmap size,
// PNG size] as two 64-bit numbers, then the bytes of both) and the pipe
// that reports readiness at kReadyFd. It starts afresh, so that it holds
// the two pictures and nothing else of the run that made it.
constexpr const char* kOwnerName = "tavimore-clipboard-owner";
constexpr int kOfferFd = 3;
constexpr int kReadyFd = 4;

// The two pictures in a new memory file; -1 on failure.
int CreateOfferFile(const Bytes& bmp, const Bytes& png) {
    const uint64_t sizes[2] = {bmp.size(), png.size()};
    const size_t total = sizeof sizes + bmp.size() + png.size();
    const int fd = memfd_create(kOwnerName, MFD_CLOEXEC);
    if (fd < 0) return -1;
    void* map = ftruncate(fd, static_cast<off_t>(total)) == 0
                    ? mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    if (map == MAP_FAILED) {
        close(fd);
        return -1;
    }
    auto* p = static_cast<unsigned char*>(map);
    std::memcpy(p, sizes, sizeof sizes);
    std::memcpy(p + sizeof sizes, bmp.data(), bmp.size());
    std::memcpy(p + sizeof sizes + bmp.size(), png.data(), png.size());
    munmap(map, total);
    return fd;
}

// Maps the memory file in the owner process and points the offer at its
// pictures, which are served from there; sizes beyond the file's are refused.
bool MapOfferFile(int fd, Offer& offer) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < 16) return false;
    const size_t total = static_cast<size_t>(info.st_size);
    void* map = mmap(nullptr, total, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return false;
    const auto* p = static_cast<const unsigned char*>(map);
    uint64_t sizes[2];
    std::memcpy(sizes, p, sizeof sizes);
    uint64_t end = 0;
    if (!CheckedAdd(sizes[0], sizes[1], end) || !CheckedAdd(end, sizeof sizes, end) || end != total) {
        munmap(map, total);
        return false;
    }
    offer.bmp = {p + sizeof sizes, static_cast<size_t>(sizes[0])};
    offer.png = {p + sizeof sizes + sizes[0], static_cast<size_t>(sizes[1])};
    return true;  // the mapping lasts as long as the process
}

// Starts the owner process for the picture and waits until it owns the
// clipboard. The owner is the grandchild of this process, so that nothing
// waits for its end, in a session of its own, with none of this run's
// files or streams open.
bool StartOwner(const Bytes& bmp, const Bytes& png) {
    const int data = CreateOfferFile(bmp, png);
    if (data < 0) return false;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(data);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            setsid();
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2 && null >= 0; ++fd) dup2(null, fd);
            // Out of the way of the numbers they are to have, then there,
            // open across the new start.
            const int offerFd = fcntl(data, F_DUPFD_CLOEXEC, 10);
            const int readyFd = fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
            if (offerFd >= 0 && readyFd >= 0) close_range(kReadyFd + 1, ~0u, CLOSE_RANGE_CLOEXEC);
            if (chdir("/") == 0 && offerFd >= 0 && readyFd >= 0 && dup2(offerFd, kOfferFd) == kOfferFd &&
                dup2(readyFd, kReadyFd) == kReadyFd) {
                execl("/proc/self/exe", kOwnerName, static_cast<char*>(nullptr));
            }
        }
        _exit(0);
    }
    close(data);
    close(ready[1]);
    bool started = false;
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        started = WaitForReady(ready[0]);
    }
    close(ready[0]);
    return started;
}

// Runs before main: in the owner process, serves the offer and ends.
// glibc hands the program's arguments to such functions.
__attribute__((constructor)) void ServeOfferWhenOwner(int argc, char** argv, char**) {
    if (argc != 1 || !argv || !argv[0] || std::strcmp(argv[0], kOwnerName) != 0) return;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    Offer offer;
    const bool mapped = MapOfferFile(kOfferFd, offer);
    close(kOfferFd);
    if (mapped) {
        RunOwner(offer, kReadyFd);
    } else {
        const char failed = '0';
        (void)!write(kReadyFd, &failed, 1);
    }
    _exit(0);
}

}  // namespace

bool UseDesktopClipboard() {
    DesktopState& state = State();
    if (!state.decided) {
        state.decided = true;
        const char* display = std::getenv("DISPLAY");
        state.usable = display && *display && ConnectDesktop(state.desktop);
    }
    return state.usable;
}

BOOL DesktopIsClipboardFormatAvailable(UINT format) {
    DesktopState& state = State();
    state.pictureTarget = format == CF_DIB ? ChoosePictureTarget(state.desktop) : XCB_NONE;
    return state.pictureTarget != XCB_NONE;
}

BOOL DesktopOpenClipboard(HWND owner) {
    DesktopState& state = State();
    if (!owner || state.open) return 0;
    state.open = true;
    return 1;
}

BOOL DesktopCloseClipboard() {
    DesktopState& state = State();
    if (!state.open) return 0;
    state.received = GlobalFree(state.received);
    state.open = false;
    return 1;
}

// Ownership is taken when the picture is handed over.
BOOL DesktopEmptyClipboard() { return State().open; }

HANDLE DesktopGetClipboardData(UINT format) {
    DesktopState& state = State();
    if (!state.open || format != CF_DIB) return nullptr;
    Desktop& d = state.desktop;
    const xcb_atom_t target = state.pictureTarget != XCB_NONE ? state.pictureTarget : ChoosePictureTarget(d);
    xcb_atom_t type = XCB_NONE;
    uint8_t unitBits = 0;
    Bytes data;
    if (target == XCB_NONE || !ConvertClipboard(d, target, type, unitBits, data) || unitBits != 8) return nullptr;

    DibPtr bitmap;
    bool gray = false;
    bool loaded = false;
    if (target == d.atoms[kImagePng]) {
        loaded = LoadPngMemory(data.data(), data.size(), bitmap, gray);
    } else if (target == d.atoms[kImageJpeg]) {
        loaded = LoadJpegMemory(data.data(), data.size(), bitmap, gray);
    } else {
        loaded = LoadBmpMemory(data.data(), data.size(), bitmap, gray);
    }
    HGLOBAL block = loaded ? CreateBitmapBlock(*bitmap) : nullptr;
    if (!block) return nullptr;
    GlobalFree(state.received);
    state.received = block;
    return block;
}

HANDLE DesktopSetClipboardData(UINT format, HANDLE block) {
    if (!State().open || format != CF_DIB || !block) return nullptr;
    DibPtr bitmap;
    ParseDibBlock(static_cast<const uint8_t*>(GlobalLock(block)), GlobalSize(block), bitmap);
    GlobalUnlock(block);
    // The bytes a .bmp and a .png file of the picture would hold.
    Bytes bmp, png;
    if (!bitmap || !SaveBmpMemory(*bitmap, bmp) || !SavePngMemory(*bitmap, IsGrayBitmap(*bitmap), png)) {
        return nullptr;
    }
    bitmap.reset();
    if (!StartOwner(bmp, png)) return nullptr;
    GlobalFree(block);
    return block;
}
