"""The request reader of the Python test peers: keeps every byte http.server reads."""


class RecordingReader:
    """Hands the request to http.server and keeps every byte it reads."""

    def __init__(self, inner):
        self.inner = inner
        self.data = bytearray()

    def readline(self, size=-1):
        line = self.inner.readline(size)
        self.data += line
        return line

    def read(self, size=-1):
        chunk = self.inner.read(size)
        self.data += chunk
        return chunk
