/*
 * Keeps its own X connection to find the XEmbed tray manager of the display's screen and to dock
 * an icon window into it. The constructor connects, picks the screen, interns the
 * _NET_SYSTEM_TRAY_S<n> selection and listens to the root window's structure events; usable_ is
 * set only when all of these succeed. manager() asks who owns the selection and drains pending
 * events, and TrayWatch watches the same connection's descriptor. requestDock publishes the icon's
 * XEmbed info and size hints before sending the dock message. Every reply is freed through Reply.
 */
#include "tray/xembed_tray.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace bipanel {
namespace {

// Replies and events come from xcb in malloc'ed blocks.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

constexpr uint32_t kRequestDock = 0;    // SYSTEM_TRAY_REQUEST_DOCK
constexpr uint32_t kXEmbedVersion = 0;  // the protocol version this client speaks
constexpr uint32_t kXEmbedMapped = 1;   // XEMBED_MAPPED: show the window once embedded

}  // namespace

XEmbedTray::XEmbedTray() {
    int screenNumber = 0;
    // xcb_connect stores the screen number from DISPLAY here; ":0.1" gives 1 and the selection
    // "_NET_SYSTEM_TRAY_S1".
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The iterator is advanced to the numbered screen; rem reaches 0 when the server has fewer
    // screens than that number.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return;
    }
    screen_ = screens.data;
    selection_ = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    if (selection_ == XCB_NONE) {
        return;
    }
    // A tray that takes the selection announces it to the root window's structure listeners;
    // asked for before the first look, so that none is missed.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection_);
    usable_ = true;
}

XEmbedTray::~XEmbedTray() {
    xcb_disconnect(connection_);
}

int XEmbedTray::descriptor() const {
    return xcb_get_file_descriptor(connection_);
}

// Interned without only_if_exists, so the atom is created when missing; XCB_NONE comes back only
// when no reply arrives.
xcb_atom_t XEmbedTray::atom(const std::string& name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// Events that arrive during the owner request may announce a new manager, so the owner is asked
// again until a pass finds no events or the connection has failed. With no owner, the reply holds
// XCB_NONE, which is 0.
xcb_window_t XEmbedTray::manager() {
    for (;;) {
        const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, selection_), nullptr));
        bool anyEvent = false;
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
            anyEvent = true;
        }
        if (!anyEvent || xcb_connection_has_error(connection_) != 0) {
            return reply ? reply->owner : XCB_NONE;
        }
    }
}

// Asks for at most 256 32-bit units, 1024 bytes; only 8-bit text is taken, cut at the first NUL.
std::optional<std::string> XEmbedTray::textProperty(xcb_window_t window, xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr));
    if (!reply || reply->format != 8) {
        return std::nullopt;
    }
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(text, strnlen(text, xcb_get_property_value_length(reply.get())));
}

XEmbedTray::Owner XEmbedTray::owner(xcb_window_t manager) {
    Owner owner;
    const Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, manager, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // The value length is in bytes, so 4 means exactly one 32-bit process id; otherwise owner.pid
    // keeps its default.
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4) {
        owner.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
    }
    owner.machine = textProperty(manager, XCB_ATOM_WM_CLIENT_MACHINE).value_or("");
    return owner;
}

// Finds the depth whose visual list holds the visual the manager advertises; a tray advertising a
// 32-bit visual gives 32. Returns 0 when the property is missing or malformed, or the visual is
// not on this screen.
int XEmbedTray::visualDepth(xcb_window_t manager) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, manager, atom("_NET_SYSTEM_TRAY_VISUAL"),
                         XCB_ATOM_VISUALID, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) {
        return 0;
    }
    const xcb_visualid_t visual =
        *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem > 0;
         xcb_depth_next(&depths)) {
        for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data);
             visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == visual) {
                return depths.data->depth;
            }
        }
    }
    return 0;
}

void XEmbedTray::requestDock(xcb_window_t manager, xcb_window_t icon) {
    const xcb_atom_t info = atom("_XEMBED_INFO");
    // The property's type is the _XEMBED_INFO atom itself; it is written before the dock request
    // so the tray finds it when it embeds the icon.
    const uint32_t flags[] = {kXEmbedVersion, kXEmbedMapped};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, icon, info, info, 32, 2, flags);
    // The size the icon asks for, as trays read it when they embed it (WM_NORMAL_HINTS with
    // the program's minimum size).
    const Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, icon), nullptr));
    if (size) {
        constexpr uint32_t kMinimumSize = 1U << 4;  // PMinSize
        // In the 18-word WM_SIZE_HINTS layout, word 0 holds the flags and words 5 and 6 the
        // minimum width and height; a 22 by 22 icon gives both as 22.
        uint32_t hints[18] = {};
        hints[0] = kMinimumSize;
        hints[5] = size->width;
        hints[6] = size->height;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, icon, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }
    // The manager's end, and the icon's return to the root window when its tray goes.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, manager, XCB_CW_EVENT_MASK, &events);
    xcb_change_window_attributes(connection_, icon, XCB_CW_EVENT_MASK, &events);

    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = manager;
    message.type = atom("_NET_SYSTEM_TRAY_OPCODE");
    // Data words: timestamp, opcode, then the icon window to dock.
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = kRequestDock;
    message.data.data32[2] = icon;
    // With an empty event mask, the message goes only to the client that created the manager
    // window.
    xcb_send_event(connection_, 0, manager, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

// An icon counts as embedded once it has been reparented away from the root window.
bool XEmbedTray::embedded(XWindow icon) {
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, icon), nullptr));
    return tree && tree->parent != XCB_NONE && tree->parent != screen_->root;
}

void XEmbedTray::unmap(XWindow icon) {
    xcb_unmap_window(connection_, icon);
}

// Size and root position come from two separate round trips; the position translates the window's
// own origin (0,0) into root coordinates.
std::optional<XEmbedTray::Box> XEmbedTray::rootGeometry(xcb_window_t window) {
    const Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    const Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr));
    if (!size || !place) {
        return std::nullopt;
    }
    return Box{place->dst_x, place->dst_y, size->width, size->height};
}

void XEmbedTray::useParentBackground(xcb_window_t window) {
    // Parent-relative background lets the tray's own background show through the icon window.
    const uint32_t background = XCB_BACK_PIXMAP_PARENT_RELATIVE;
    xcb_change_window_attributes(connection_, window, XCB_CW_BACK_PIXMAP, &background);
    xcb_flush(connection_);
}

void XEmbedTray::clear(xcb_window_t window) {
    // A width and height of 0 clear the whole window.
    xcb_clear_area(connection_, 0, window, 0, 0, 0, 0);
    // A round trip: the server has cleared the window before anyone looks at it.
    const Reply<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace bipanel
