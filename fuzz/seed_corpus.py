#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the JSON texts that
the GoogleTest suites use: raw string literals that are requests, daemon replies or any JSON."""
import hashlib
import pathlib
import re

root = pathlib.Path(__file__).resolve().parent.parent
corpus = root / "fuzz" / "corpus"
literal = re.compile(r'R"\((.*?)\)"', re.S)

texts = set()
for source in sorted((root / "tests").rglob("*.cpp")):
    for match in literal.finditer(source.read_text(errors="replace")):
        text = match.group(1)
        if text.strip()[:1] in ("{", "[", '"') or text.strip() in ("null", "true", "1"):
            texts.add(text)


def frame(body):
    return b"Content-Length: %d\r\n\r\n" % len(body.encode()) + body.encode()


def write(target, data):
    directory = corpus / target
    directory.mkdir(parents=True, exist_ok=True)
    (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)


requests = sorted(t for t in texts if '"method"' in t)
replies = sorted(t for t in texts if '"success"' in t)
for text in sorted(texts):
    write("fuzz_json_codec", text.encode())
for text in replies:
    write("fuzz_daemon_reply", text.encode())
# A request followed by daemon replies, as fuzz_handle_request and fuzz_framing split them.
script = "\n--\n".join(['{"success":true,"data":"T1"}', '{"success":true}',
                        '{"success":true,"data":"<p>x</p>"}'])
for text in requests:
    write("fuzz_handle_request", (text + "\n--\n" + script).encode())
    write("fuzz_framing", frame(text) + b"\n--\n" + script.encode())
session = b"".join(frame(t) for t in requests[:6])
write("fuzz_framing", session + b"\n--\n" + script.encode())
write("fuzz_framing", b"content-length: 2\nX-Other: 1\n\n{}" + b"Content-Length: -1\r\n\r\n")
print({d.name: len(list(d.iterdir())) for d in sorted(corpus.iterdir())})
