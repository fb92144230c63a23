/* x11-close-window WINDOW_ID
 *
 * Asks a window to close the way a window manager's close button does: sends
 * it a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. Window tests
 * use it to quit the program normally on an X server without a window
 * manager. WINDOW_ID is decimal or 0x-prefixed hexadecimal (as xdotool and
 * xwininfo print it). Exits 0 when the message was delivered to the server,
 * 1 when the window does not exist or the display cannot be opened. */
#include <X11/Xlib.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

static int xErrorSeen = 0;

static int recordError(Display* display, XErrorEvent* error)
{
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    fprintf(stderr, "x11-close-window: X error: %s\n", text);
    xErrorSeen = 1;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }
    char* end = NULL;
    errno = 0;
    unsigned long id = strtoul(argv[1], &end, 0);
    if (errno != 0 || end == argv[1] || *end != '\0' || id == 0) {
        fprintf(stderr, "x11-close-window: not a window id: %s\n", argv[1]);
        return 2;
    }

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "x11-close-window: cannot open display %s\n", XDisplayName(NULL));
        return 1;
    }
    XSetErrorHandler(recordError);

    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    Status sent = XSendEvent(display, (Window) id, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    if (!sent || xErrorSeen)
        return 1;
    return 0;
}
