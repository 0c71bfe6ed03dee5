"""The X server on $DISPLAY, reached as libxcb reaches it: by its abstract socket first.

python-xlib takes the file /tmp/.X11-unix/XN first; a server of the same number in another
network namespace (another test's, elsewhere on the machine) may have put its own socket
there, while the abstract socket of this namespace is the server our programs talk to."""
import socket

from Xlib import display
from Xlib.support import unix_connect

_file_first = unix_connect.get_socket


def _abstract_first(dname, protocol, host, dno):
    if not host and protocol in (None, "unix"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect("\0/tmp/.X11-unix/X%d" % dno)
            s.set_inheritable(False)
            return s
        except OSError:
            s.close()
    return _file_first(dname, protocol, host, dno)


def open_display():
    unix_connect.get_socket = _abstract_first
    return display.Display()
