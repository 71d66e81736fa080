#!/usr/bin/env bash
# The package's changelog in Debian's format, made from CHANGELOG.md: one entry for
# each "## [VERSION] - YYYY-MM-DD" (or "## VERSION (YYYY-MM-DD)") heading, newest
# first as the file has them, its paragraphs, "### Kind" groups and "- " items as
# bullets wrapped at 78 columns. An "Unreleased" section is the entry of VERSION when no
# heading names that version (dated today). Without CHANGELOG.md the one entry of
# VERSION says where the changes are told.
# usage: debian_changelog.sh CHANGELOG.md VERSION "NAME <ADDRESS>" OUT.gz
set -euo pipefail
changelog=$1 version=$2 maintainer=$3 out=$4

# Debian's trailer date of the day YYYY-MM-DD.
stamp() { LC_ALL=C date -u -R -d "$1 00:00:00"; }

if [ ! -f "$changelog" ]; then
    printf '3dsview (%s) unstable; urgency=medium\n\n  * Release %s; the README tells what it does.\n\n -- %s  %s\n' \
        "$version" "$version" "$maintainer" "$(stamp "$(date -u +%F)")" | gzip -9n >"$out"
    exit 0
fi

LC_ALL=C awk -v version="$version" -v maintainer="$maintainer" -v today="$(date -u +%F)" '
function flush_text(   line, words, n, i, width) {
    if (text == "") return
    # Markdown that reads badly as plain text: emphasis, link targets.
    gsub(/\*\*/, "", text)
    while (match(text, /\[[^]]*\]\([^)]*\)/)) {
        link = substr(text, RSTART, RLENGTH)
        sub(/\]\(.*/, "", link)
        text = substr(text, 1, RSTART - 1) substr(link, 2) substr(text, RSTART + RLENGTH)
    }
    n = split(text, words, /[ \t]+/)
    line = lead
    width = length(lead)
    for (i = 1; i <= n; ++i) {
        if (words[i] == "") continue
        if (width + length(words[i]) + 1 > 78 && line != lead && line != indent) {
            body = body line "\n"
            line = indent
            width = length(indent)
        }
        line = line (line == lead || line == indent ? "" : " ") words[i]
        width = length(line)
    }
    body = body line "\n"
    text = ""
}
function flush_entry() {
    flush_text()
    if (entry_version == "") return
    if (body == "") body = "  * Release " entry_version ".\n"
    cmd = "LC_ALL=C date -u -R -d \"" entry_date " 00:00:00\""
    cmd | getline trailer
    close(cmd)
    printf "3dsview (%s) unstable; urgency=medium\n\n%s\n -- %s  %s\n\n", entry_version, body, maintainer, trailer
    seen[entry_version] = 1
    entry_version = ""
    body = ""
}
/^## / {
    flush_entry()
    heading = substr($0, 4)
    if (heading ~ /^\[?[Uu]nreleased\]?/) {
        unreleased = 1
        entry_version = ""

        next
    }
    unreleased = 0
    if (match(heading, /[0-9]+(\.[0-9]+)+/)) {
        entry_version = substr(heading, RSTART, RLENGTH)
        entry_date = today
        if (match(heading, /[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/)) entry_date = substr(heading, RSTART, RLENGTH)
    }
    next
}
/^### / {
    if (unreleased) next
    flush_text()
    if (entry_version != "") { lead = "  * "; indent = "    "; text = substr($0, 5) ":"; flush_text() }
    next
}
/^[-*] / {
    if (unreleased) next
    flush_text()
    if (entry_version != "") { lead = "    - "; indent = "      "; text = substr($0, 3) }
    next
}
/^[ \t]+[^ \t]/ {
    if (unreleased) next
    if (text != "") { sub(/^[ \t]+/, ""); text = text " " $0 }
    next
}
/^[ \t]*$/ { if (!unreleased) flush_text(); next }
# A paragraph of its own is a bullet; a line that goes on from one continues it.
{
    if (unreleased || entry_version == "") next
    if (text != "") { text = text " " $0; next }
    lead = "  * "; indent = "    "; text = $0
}
END { flush_entry() }
' "$changelog" >"$out.entries"

# The "Unreleased" section, as the entry of VERSION when no heading has that version.
if ! grep -q "^3dsview ($version) " "$out.entries"; then
    {
        printf '## [%s] - %s\n' "$version" "$(date -u +%F)"
        awk '/^## /{ on = ($0 ~ /^## \[?[Uu]nreleased/) ; next } on' "$changelog"
    } >"$out.unreleased.md"
    bash "$0" "$out.unreleased.md" "$version" "$maintainer" "$out.unreleased.gz"
    gzip -dc "$out.unreleased.gz" | cat - "$out.entries" >"$out.all"
    mv "$out.all" "$out.entries"
    rm -f "$out.unreleased.md" "$out.unreleased.gz"
fi
gzip -9n <"$out.entries" >"$out"
rm -f "$out.entries"
