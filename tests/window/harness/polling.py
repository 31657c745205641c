"""Waiting for an expected event: tests poll for it with a generous bound, never sleep blindly."""

import time


class WaitTimeout(AssertionError):
    pass


def wait_until(predicate, timeout, what, interval=0.1):
    """Calls `predicate` until it returns something truthy and returns that.

    Fails the test with `what` (a text, or a function giving one, called only then) when `timeout`
    seconds pass first. An exception from the predicate
    counts as "not yet" (a window or element that is not there yet) and is shown on time-out.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
            last_error = None
        except Exception as error:  # noqa: BLE001 - any failure means "not yet"
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            if callable(what):
                what = what()
            raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


def holds_for(duration, predicate, interval=0.1):
    """Watches for `duration` seconds that something does NOT happen: returns the first truthy
    value of `predicate` (the thing happened), or None when it never did. Absence can only be
    shown by watching for a while."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return None
