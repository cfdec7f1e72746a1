#!/usr/bin/env python3
"""Turns the documentation into pages that open on a computer without a Markdown viewer.

    markdown_to_html.py OUTPUT_DIR FILE...

Each FILE.md becomes OUTPUT_DIR/FILE.html (UTF-8, with tables, code blocks and an id on each
heading, as GitHub makes them), its links to other .md files pointing at their .html pages;
any other FILE (pictures, samples) is copied as it is. Needs markdown-it-py (Debian's
python3-markdown-it), a CommonMark parser, so that lists, code blocks in lists and tables come
out as they do on GitHub.
"""

import os
import re
import shutil
import sys

import html

from markdown_it import MarkdownIt

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
body {{ font-family: "Segoe UI", Arial, sans-serif; line-height: 1.5; max-width: 52em;
       margin: 2em auto; padding: 0 1em; color: #1f2328; }}
code, pre {{ font-family: Consolas, "Courier New", monospace; background: #f3f4f6; }}
code {{ padding: 0 0.2em; }}
pre {{ padding: 0.8em; overflow-x: auto; }}
pre code {{ padding: 0; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #d0d7de; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }}
img {{ max-width: 100%; border: 1px solid #d0d7de; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""

# href="guide.md" or href="guide.md#part": the page that the Markdown file becomes.
MARKDOWN_HREF = re.compile(r'href="(?![a-z][a-z0-9+.-]*:)([^"#]*)\.md([#"])')
HEADING = re.compile(r"<h([1-6])>(.*?)</h\1>", re.S)


def github_anchor(heading_html):
    """A heading's id as GitHub gives it, so that links written for the Markdown work here:
    its text in lower case, punctuation dropped, each space a hyphen."""
    text = html.unescape(re.sub(r"<[^>]*>", "", heading_html)).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def with_heading_ids(body):
    seen = {}

    def add_id(match):
        anchor = github_anchor(match.group(2))
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        if count:
            anchor = f"{anchor}-{count}"
        return f'<h{match.group(1)} id="{anchor}">{match.group(2)}</h{match.group(1)}>'

    return HEADING.sub(add_id, body)


def render(source):
    with open(source, encoding="utf-8") as text:
        body = MarkdownIt("commonmark").enable("table").render(text.read())
    body = MARKDOWN_HREF.sub(r'href="\1.html\2', with_heading_ids(body))
    title = re.search(r"<h1[^>]*>(.*?)</h1>", body, re.S)
    title = re.sub(r"<[^>]*>", "", title.group(1)) if title else html.escape(os.path.basename(source))
    return PAGE.format(title=title, body=body)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(f"usage: {sys.argv[0]} OUTPUT_DIR FILE...")
    output_dir = sys.argv[1]
    os.makedirs(output_dir, exist_ok=True)
    for source in sys.argv[2:]:
        name = os.path.basename(source)
        if name.endswith(".md"):
            with open(os.path.join(output_dir, name[:-3] + ".html"), "w", encoding="utf-8",
                      newline="\n") as page:
                page.write(render(source))
        else:
            shutil.copyfile(source, os.path.join(output_dir, name))


if __name__ == "__main__":
    main()
