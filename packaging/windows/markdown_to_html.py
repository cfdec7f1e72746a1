#!/usr/bin/env python3
"""Turns the documentation into pages that open on a computer without a Markdown viewer.

    markdown_to_html.py [--system NAME] OUTPUT_DIR FILE...

Each FILE.md becomes OUTPUT_DIR/FILE.html (UTF-8, with tables, code blocks and an id on each
heading, as GitHub makes them, and a table of contents under the title when there are
several sections), its links to other .md files pointing at their .html pages; any other FILE
(pictures, samples) is copied as it is.

Parts of a page that concern some systems only stand between two lines of their own:

    <!-- only: linux, macos -->
    ...
    <!-- end only -->

Markdown viewers show them all (the markers are comments). With --system NAME (windows), a
part whose list lacks NAME is left out, so that the page says only what holds on that system.

Needs markdown-it-py (Debian's python3-markdown-it), a CommonMark parser, so that lists, code
blocks in lists and tables come out as they do on GitHub.
"""

import argparse
import html
import os
import re
import shutil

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
nav.contents {{ background: #f6f8fa; border: 1px solid #d0d7de; padding: 0.2em 1em; }}
nav.contents h2 {{ font-size: 1.1em; }}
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
ONLY = re.compile(r"^<!-- only: ([a-z, ]+) -->\s*$")
END_ONLY = re.compile(r"^<!-- end only -->\s*$")
# A page with at least this many sections gets a table of contents.
CONTENTS_FROM = 4


def for_system(text, source, system):
    """The Markdown with the parts for other systems left out (none when system is None), and
    the marker lines themselves dropped."""
    kept, systems = [], None
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        start, end = ONLY.match(line), END_ONLY.match(line)
        if start:
            if systems is not None:
                raise SystemExit(f"{source}:{number}: a part for some systems inside another")
            systems = {name.strip() for name in start.group(1).split(",")}
        elif end:
            if systems is None:
                raise SystemExit(f"{source}:{number}: an end of a part that didn't start")
            systems = None
        elif systems is None or system is None or system in systems:
            kept.append(line)
    if systems is not None:
        raise SystemExit(f"{source}: a part for some systems is not closed")
    return "".join(kept)


def with_contents(body):
    """A list of the page's sections (h2) and their subsections (h3), under its title."""
    headings = re.findall(r'<h([23]) id="([^"]+)">(.*?)</h\1>', body, re.S)
    if sum(1 for level, _, _ in headings if level == "2") < CONTENTS_FROM:
        return body
    items, open_sublist = [], False
    for level, anchor, text in headings:
        link = f'<a href="#{anchor}">{re.sub(r"<[^>]*>", "", text)}</a>'
        if level == "2":
            if open_sublist:
                items.append("</ul></li>")
                open_sublist = False
            elif items:
                items.append("</li>")
            items.append(f"<li>{link}")
        else:
            if not open_sublist:
                items.append("<ul>")
                open_sublist = True
            items.append(f"<li>{link}</li>")
    items.append("</ul></li>" if open_sublist else "</li>")
    contents = ('<nav class="contents" aria-labelledby="contents">\n<h2 id="contents">Contents</h2>'
                f'\n<ul>\n{"".join(items)}\n</ul>\n</nav>\n')
    title_end = body.find("</h1>")
    at = title_end + len("</h1>\n") if title_end >= 0 else 0
    return body[:at] + contents + body[at:]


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


def render(source, system):
    with open(source, encoding="utf-8") as text:
        markdown = for_system(text.read(), source, system)
    body = MarkdownIt("commonmark").enable("table").render(markdown)
    body = with_contents(MARKDOWN_HREF.sub(r'href="\1.html\2', with_heading_ids(body)))
    title = re.search(r"<h1[^>]*>(.*?)</h1>", body, re.S)
    title = re.sub(r"<[^>]*>", "", title.group(1)) if title else html.escape(os.path.basename(source))
    return PAGE.format(title=title, body=body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--system", help="leave out the parts for other systems")
    parser.add_argument("output_dir")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.output_dir, exist_ok=True)
    for source in args.files:
        name = os.path.basename(source)
        if name.endswith(".md"):
            with open(os.path.join(args.output_dir, name[:-3] + ".html"), "w", encoding="utf-8",
                      newline="\n") as page:
                page.write(render(source, args.system))
        else:
            shutil.copyfile(source, os.path.join(args.output_dir, name))


if __name__ == "__main__":
    main()
