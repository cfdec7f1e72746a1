#!/usr/bin/env python3
"""Checks that the documentation's links work where it is installed.

    doc_links.py DIRECTORY

Every Markdown (.md) and HTML (.html) file under DIRECTORY is read. Each relative link and
image in it must name a file that is there, and a link with a #fragment must name a heading
(Markdown, as the usual renderers number them) or an id (HTML) of its target. Links with a
scheme (https:, mailto:) are not followed. Exit status 1 lists every broken link.
"""

import html.parser
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^\s*(```|~~~)")
INLINE_CODE = re.compile(r"`[^`]*`")
# [text](target) and ![alt](target), with an optional "title".
MARKDOWN_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def heading_anchor(text):
    """A heading's anchor as GitHub and our HTML pages make it: lower case, punctuation
    dropped, each space a hyphen."""
    text = re.sub(r"<[^>]*>", "", text)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link keeps its text
    text = text.replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def markdown_outline(path):
    """(links, anchors) of a Markdown file, ignoring code blocks and code spans."""
    links, anchors, seen = [], set(), {}
    in_fence = False
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            if FENCE.match(line):
                in_fence = not in_fence
                continue
            if in_fence:
                continue
            heading = HEADING.match(line)
            if heading:
                anchor = heading_anchor(heading.group(1))
                count = seen.get(anchor, 0)
                seen[anchor] = count + 1
                anchors.add(anchor if count == 0 else f"{anchor}-{count}")
            for match in MARKDOWN_LINK.finditer(INLINE_CODE.sub("", line)):
                links.append((number, match.group(1)))
    return links, anchors


class HtmlOutline(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.anchors = [], set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("id", "name") and value:
                self.anchors.add(value)
            if name in ("href", "src") and value:
                self.links.append((self.getpos()[0], value))


_outlines = {}


def outline(path):
    cache = _outlines
    if path not in cache:
        if path.endswith(".md"):
            cache[path] = markdown_outline(path)
        else:
            parser = HtmlOutline()
            with open(path, encoding="utf-8") as source:
                parser.feed(source.read())
            cache[path] = (parser.links, parser.anchors)
    return cache[path]


def broken_links(root):
    broken = []
    for directory, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".md", ".html")):
                continue
            path = os.path.join(directory, name)
            for line, link in outline(path)[0]:
                parts = urllib.parse.urlsplit(link)
                if parts.scheme or parts.netloc:
                    continue
                target = path
                if parts.path:
                    target = os.path.normpath(
                        os.path.join(directory, urllib.parse.unquote(parts.path)))
                where = f"{os.path.relpath(path, root)}:{line}: {link}"
                if not os.path.isfile(target):
                    broken.append(f"{where}: no such file")
                elif parts.fragment:
                    if not target.endswith((".md", ".html")):
                        broken.append(f"{where}: a fragment of a file without headings")
                    elif parts.fragment not in outline(target)[1]:
                        broken.append(f"{where}: no heading or id '{parts.fragment}'")
    return broken


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        raise SystemExit(f"usage: {sys.argv[0]} DIRECTORY")
    broken = broken_links(sys.argv[1])
    for line in broken:
        print(line, file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
