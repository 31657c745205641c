"""Shared pieces of the window tests: a virtual desktop, a release served by nginx, the launcher
program under WebDriver, and the X11 view of its window."""
