"""The faults found so far, one message each, which the command prints."""

errors = []


def fail(msg):
    errors.append(msg)
