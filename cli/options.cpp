/*
 * Turns the command line into a command and writes the texts that describe it, both from one table
 * of options. The parser reads the arguments from left to right, looks each option up in the
 * table, applies it to the command at once and keeps a list of the entries given. Once every word
 * is read, that list is held to the table's rules of what needs or excludes what. A wrong value or
 * a broken rule replaces the whole command with a usage error, so no half-read options reach the
 * caller. The help text and the man page section walk the same table in its own order, and the
 * names used inside the rules are checked at compile time, which lets the code look them up later
 * without testing for null.
 */
#include "options.h"

#include <algorithm>

#include "spool.h"

namespace edp::cli {

namespace {

// What applying an option does. `flag` covers each option that only sets a bool, while every other
// kind has its own case in apply(). A kind added here without such a case would be accepted on the
// command line and change nothing.
enum class kind { flag, help, version, spool_limit, progress, no_progress, where, output, index };

// One option: its names, what it does, its line in --help, its entry in the
// man page, and which options it needs or cannot go with. Each option is
// defined here once: the parser, --help, the rules of what goes together
// and the man page's OPTIONS (man_options, which writes man/edprobe.1's
// section; the test man_page_options_from_table holds the page to it) are
// all made from this table, so that none of them can say something else.
struct option_entry {
    // The digit '0' is a real short name (-0 for --null) and is not the same as '\0', which marks
    // an option that has only its long name.
    char short_name;        // '\0' when it has none
    // Matched whole by find_long(), so a shortened form such as --field is an unknown option. The
    // rules refer to options by this name too, which is why it holds no space.
    const char* long_name;  // without the leading "--"
    kind what;
    // Must be set on each entry of kind::flag, since apply() writes through it without a test;
    // entries of other kinds leave it null.
    bool options::*flag;    // for kind::flag
    // This, not `what`, decides whether the parser takes a value for the option: the rest of the
    // word or the next word. A kind whose case in apply() reads its value therefore needs a name
    // here. It also goes unquoted into a .BI line of the man page, where a space would split it
    // into two arguments and switch the font.
    const char* value;      // the value's name in --help; null when it takes none
    // Has no newline at its end: help_text() ends each line itself, and a last newline would add a
    // line of nothing but spaces.
    const char* help;       // lines after the first are indented to its column
    const char* man;        // its entry in the man page, in roff, after its names
    // The rules: long names, separated by spaces. It needs one of `needs`
    // ("-w selects fields: use it with --fields or --extract", else
    // "--index needs --check"), and cannot go with any of `excludes`
    // ("--extract writes messages, not lines: it cannot go with --json").
    const char* needs = nullptr;
    // Completes a sentence that starts with the option's name and is followed by the list of
    // needed options, so it ends where that list can begin ("selects fields: use it with").
    const char* needs_why = nullptr;  // in place of "needs"
    // Stating a pair on one side is enough. check_together() finds it whatever the order of the
    // options, and excluded_by() adds it to the man entry of the other one: --json names nothing
    // here, yet its entry says that it cannot go with --extract.
    const char* excludes = nullptr;
    // Written without a colon at its end, because check_together() adds ": it " between this and
    // "cannot go with".
    const char* excludes_why = nullptr;
    // Used both in the usage errors and in the lists of the man page, so the two call the option
    // by the same name.
    const char* said = nullptr;  // how messages name it, when not --LONG
    // Also the reason printed in the error, so it reads on from the option's name: "--index names
    // the sidecar of one FILE: give exactly one". The rows below are filled by position and these
    // last fields are all strings, so a new field belongs after this one; put in between, it would
    // shift the values of existing rows and still compile.
    const char* one_file = nullptr;  // it takes exactly one FILE, because...
};

// The order of the rows matters: it is the order of --help and of the man page, and it settles
// which forbidden pair is reported when several are given. With --fields, --extract and --check
// together, --extract comes before --check here, so the message is that --extract cannot go with
// --fields.
constexpr option_entry table[] = {
    {'l', "long", kind::flag, &options::long_form, nullptr,
     "also print where the message starts and its length\n"
     "in octets",
     R"roff(Also print where the message starts (its offset in octets from the start
of the file) and its length in octets.)roff"},
    {'a', "all", kind::flag, &options::all, nullptr,
     "print every message of each FILE, one line each, in\n"
     "the --long form; a FILE that holds none prints\n"
     "'FILE: 0'",
     R"roff(Print every verifiable message of each
.IR FILE ,
one line each, in the
.B \-\-long
form.
A
.I FILE
that holds none prints one line with edition 0.)roff"},
    {'\0', "json", kind::flag, &options::json, nullptr,
     "print JSON Lines: one object per FILE, or per\n"
     "message with --all: {\"file\":...,\"edition\":2,\n"
     "\"start\":21,\"length\":191}, {\"file\":...,\"edition\":0}\n"
     "or {\"file\":...,\"error\":...}",
     R"roff(Print JSON Lines: one JSON object per line, for each
.IR FILE ,
or for each message with
.BR \-\-all ,
instead of the text form; the form to use from programs.
See
.BR OUTPUT .)roff"},
    {'\0', "fields", kind::flag, &options::fields, nullptr,
     "print every field of every message, one line each:\n"
     "its message and field number, start, length,\n"
     "reference time, parameter, surfaces and forecast\n"
     "time; with --json, an object of every key",
     R"roff(Print every field of every verifiable message of each
.IR FILE ,
one line each, instead of the message lines: the keys that identify it,
read from the message's header sections alone (never its data).
An edition 2 message that repeats its sections holds several fields,
numbered from 1.
A
.I FILE
that holds no message prints one line with edition 0, as with
.BR \-\-all .
With
.BR \-\-json ,
one object per field with every key.
See
.BR OUTPUT .)roff"},
    {'\0', "decode", kind::flag, &options::decode, nullptr,
     "with --check, decode the values of every field and\n"
     "report each that cannot be (kind data)",
     R"roff(With
.BR \-\-check ,
decode the values of every field of every message whose sections chain,
and report each field that cannot be decoded as a problem of kind
.B data
.RB ( offset
where its data section starts,
.B message
where its message starts,
.B field
its number, and the decoder's reason): a packing this build does not
decode, data that contradict their sections.
A field the check finds at fault without decoding is told once, in the
check's words.
The check then reads every message whole.)roff",
     "check", nullptr, nullptr, nullptr},
    {'\0', "stats", kind::flag, &options::stats, nullptr,
     "print, for each field, the count of its values and\n"
     "of its missing points, their minimum, maximum and\n"
     "mean, decoding its data; with --json, an object",
     R"roff(Decode the values of every field of every verifiable message of each
.I FILE
(those
.B \-w
keeps) and print one line for each: its place as
.B \-\-fields
gives it, then the count of its points
.RB ( values= ),
of those without a value
.RB ( missing= ,
masked by its bitmap), and the minimum, maximum and mean of the others
.RB ( min= ", " max= ", " mean= ,
each the shortest decimal that reads back as the same double, or
.B \-
when every point is missing).
With
.BR \-\-json ,
one object per field with
.BR values ", " missing ", " min ", " max " and " mean .
A field whose data cannot be decoded (a packing this build does not read,
data that contradict their sections) gives its line with
.BI problem: " WHY"
and makes the exit status 1.
The message is read whole, its data sections included.)roff",
     nullptr, nullptr, "fields extract check long all", "decodes the fields' values"},
    {'w', "where", kind::where, nullptr, "SELECTION",
     "keep only the fields whose keys match SELECTION,\n"
     "KEY=VALUE[,KEY=VALUE...], each KEY once; VALUE is\n"
     "a whole number or 'missing' (the field has no\n"
     "value), or several joined by '/'; KEY!=VALUE takes\n"
     "the fields whose KEY is none of them, one without\n"
     "KEY too; with --fields or --extract",
     R"roff(Keep only the fields whose keys match
.IR SELECTION :
.IR KEY = VALUE [, KEY = VALUE ...],
where
.I KEY
is a key name as
.B \-\-fields \-\-json
prints it and
.I VALUE
a whole number (a word for the keys whose values are words:
.BR shortName=2t ,
.BR typeOfLevel=isobaricInhPa ,
.BR gridType=regular_ll ,
.BR stepRange=66\-72 ),
or
.B missing
for a field that has no value for the key (it writes the key as missing,
or its template or edition does not carry it:
.B typeOfSecondFixedSurface=missing
takes every edition 1 field), or several of them joined by
.B /
(any of them matches).
.IB KEY != VALUE
matches a field whose key is none of the values: a field that lacks the
key matches
.BR typeOfFirstFixedSurface!=1 ,
and
.B KEY!=missing
takes the fields that hold the key.
The names
.RB ( paramId ", " shortName ", " name ", " units ", " cfName ", " cfVarName ", " typeOfLevel )
and
.B level
are the decoders', as
.B \-\-fields \-\-json
gives them:
.B level=2
takes the fields whose level is 2 as a whole number (a height of 1.5 m
too), and a value with a point
.RB ( level=1.5 ", " level=2.0 )
the level before rounding;
.B stepRange=6
takes the fields whose step ends at 6 (the interval 0\-6 too), as the
decoders' own selections do.
Every pair must match.
The option may be given several times; its pairs add up.
It is a usage error (exit status 2) to name an unknown key, to give a key
twice, in one option or over several (a field has one value of it: write
.B parameterNumber=0/2
for either of two), or to give a number the key cannot hold: one out of
the range of its octets
.RB ( parameterNumber
holds 0 to 255), or the number whose bits are all set, which edition 2
reads as missing (write
.B missing
instead of
.BR typeOfSecondFixedSurface=255 ).)roff",
     "fields extract stats", "selects fields: use it with", nullptr, nullptr, "-w"},
    {'\0', "extract", kind::flag, &options::extract, nullptr,
     "write the messages that hold the selected fields\n"
     "to standard output, byte for byte, each once, FILEs\n"
     "in order; never to a terminal",
     R"roff(Write the verifiable messages that hold the selected fields (every
message without
.BR \-w )
to the standard output, byte for byte, each message once however many of
its fields match, the
.IR FILE s
one after the other in the order given.
Nothing between the messages is written, so the output is a GRIB file.
The standard output must not be a terminal.
A
.I FILE
that is the file the standard output writes to is not read (see
.BR OUTPUT ),
so
.B "edprobe \-\-extract \-r"
.I DIR
.B >
.IB DIR /all.grb2
copies the other files of
.I DIR
once, not its own output again.)roff",
     nullptr, nullptr, "fields json long all quiet null", "writes messages, not lines"},
    {'o', "output", kind::output, nullptr, "PATTERN",
     "with --extract, write each message to the file\n"
     "PATTERN names instead, where {KEY} is the key's\n"
     "value in its first selected field ('missing' if\n"
     "none): -o 'out_{parameterNumber}.grb2'",
     R"roff(Write each message to the file that
.I PATTERN
names for it instead of the standard output, where
.BI { KEY }
stands for the value of the key
.I KEY
(a key name as
.B \-\-fields \-\-json
prints it) in the message's first field that
.B \-w
takes, and
.B missing
when that field has no value for it (or the message's sections cannot be
walked);
.B {{
and
.B }}
stand for a brace.
So
.B \-o \(aqout_{parameterNumber}_{typeOfFirstFixedSurface}.grb2\(aq
splits the messages by parameter and surface; a message whose fields have
different values goes, whole and once, to the file of its first selected
field.
The messages of one name are appended in the order they come, over every
.IR FILE .
Each file is written to a temporary file in its folder
.RB ( . \fINAME\fB.edprobe\- N ),
and renamed over
.I NAME
only when the run is done: a run that fails (a write error, an interrupted
run) leaves no
.I NAME
changed, and a read error of one
.I FILE
takes its message in hand out again.
A
.I NAME
that is there already is replaced, its permissions kept; one that is a
symbolic link is written through it to its target.
A
.I NAME
that is an input (a
.I FILE
given, or met by
.BR \-r ,
by whatever name: the same device and inode) is refused with
.BI "edprobe: " NAME ": output file is an input"
(status 2), and its messages are not written; the tool never reads one of
the files it is writing, as
.B \-r
over the output's folder might.)roff",
     "extract", nullptr, nullptr, nullptr, "-o"},
    {'\0', "check", kind::flag, &options::check, nullptr,
     "report every problem of each FILE in order of offset,\n"
     "one line each, then a line of what it holds: bytes\n"
     "in no message (gap), a message cut short by the end\n"
     "(truncated) or not ending on 7777 (no_end), sections\n"
     "that do not chain (sections), a field whose grid,\n"
     "bitmap or data section cannot hold its values (data);\n"
     "and the problems of its sidecar index FILE.idx or\n"
     "FILE.index, when there",
     R"roff(Report every problem of each
.IR FILE ,
in order of offset, then a line of what it holds (see
.BR OUTPUT ).
A problem is bytes that belong to no message
.RB ( gap ),
named by what they hold;
a \(dqGRIB\(dq whose stated length runs past the end of the file
.RB ( truncated )
or ends on something other than \(dq7777\(dq
.RB ( no_end );
a message whose sections do not chain from its start to its end
section
.RB ( sections );
or a field whose sections cannot hold its values
.RB ( data ):
a
.B numberOfDataPoints
other than its grid's, a bitmap too short for its points or marking
another count than
.BR numberOfValues ,
a data section too short for its values.
Nothing is decoded: each message's sections are walked from their lengths,
and of their contents only the bitmaps are read, to count the points they
mark.
A sidecar index beside the file, named
.IB FILE .idx
or
.IB FILE .index\fR,
is held to it too, and is not checked as a file of its own when a walk or
the operands meet it after its file; a folder or a file that cannot be read
under one of those names is an error.
Each line is held to the message it points at: its offset, its length,
its sub-numbers, and the date, time, step and level it states
.RB ( index_keys ).)roff",
     nullptr, nullptr, "fields extract long all where"},
    {'\0', "index", kind::index, nullptr, "SIDECAR",
     "with --check, hold the one FILE to the index SIDECAR\n"
     "(NOAA lines N[.M]:OFFSET:..., or ECMWF JSON lines\n"
     "with _offset and _length) instead",
     R"roff(Hold the one
.I FILE
to the index
.I SIDECAR
instead of those beside it: NOAA lines
.IB N [. M ]: OFFSET :...\&
or ECMWF JSON lines with
.B _offset
and
.BR _length :
the form its name's suffix says
.RB ( .idx
NOAA,
.B .index
ECMWF), else the one its first line shows.
An index that is not text (a NUL, bytes that are not UTF-8) is an error.)roff",
     "check", nullptr, nullptr, nullptr, nullptr, "names the sidecar of one FILE"},
    {'r', "recursive", kind::flag, &options::recursive, nullptr,
     "probe every regular file under each directory FILE,\n"
     "in name order; symbolic links inside are not followed",
     R"roff(Probe every regular file under each
.I FILE
that is a directory, sorted by name at each level.
Symbolic links met inside the walk are not followed (those named as
.I FILE
are); other kinds of file inside it are skipped.
Each directory is opened relative to its parent, so a tree of any depth is
walked to its bottom.
A directory under which no regular file is found prints nothing and counts
as a
.I FILE
without a message (status 1, as
.B grep \-r
gives when nothing is found).)roff"},
    {'q', "quiet", kind::flag, &options::quiet, nullptr,
     "print nothing on standard output; the exit status\n"
     "answers",
     R"roff(Print nothing on the standard output; the exit status answers.
Errors still go to the standard error.)roff"},
    {'0', "null", kind::flag, &options::null, nullptr,
     "print a NUL byte after each file name instead of\n"
     "': ' (no effect with --json)",
     R"roff(After each file name print a NUL byte instead of
.RB \(dq ":\ " \(dq,
so that any file name, one holding a colon or a newline included, can be
told apart from the answer (as
.B file \-0
and
.B grep \-Z
do).
No effect with
.BR \-\-json .)roff"},
    {'\0', "spool-limit", kind::spool_limit, nullptr, "SIZE",
     "copy at most SIZE bytes of an input that cannot\n"
     "seek (suffix K, M, G, T: powers of 1024); default:\n"
     "EDPROBE_SPOOL_LIMIT, else 4 MiB and half the free\n"
     "space of TMPDIR's file system",
     R"roff(Copy at most
.I SIZE
bytes of a stream that cannot seek;
.I SIZE
is a count of bytes, or one with a suffix
.BR K ,
.BR M ,
.B G
or
.B T
(powers of 1024).
Without it the limit is
.B EDPROBE_SPOOL_LIMIT
when set, else 4 MiB (held in memory) and half of what the file system of
.B TMPDIR
has free when the temporary file is made.
An input that needs more is reported as
.BI "edprobe: " FILE ": input larger than the spool limit (" N " bytes); ..."
and gives status 2.)roff"},
    {'\0', "progress", kind::progress, nullptr, nullptr,
     "show progress on standard error even when it is not\n"
     "a terminal (on a terminal it is shown unless\n"
     "--no-progress): files done, bytes scanned, rate and\n"
     "time left, redrawn in place after half a second",
     R"roff(Show the progress of the work on standard error even when it is not a
terminal.
On a terminal it is shown without this option, unless the standard input
is read from a terminal
.RI ( FILE
.BR \- ),
where it would be drawn over what is typed.
The line reads
.PP
.RS
.EX
edprobe: 3/40 files, 1.5 GiB scanned, 310 MiB/s, 0:07 left
.EE
.RE
.PP
with the files done and how many there are (with a
.B +
while a walk of
.B \-r
has folders still to list), the bytes read so far, the rate, and the time
left once the whole is known.
It appears after half a second of work, so that a quick run shows nothing,
is redrawn in place at most ten times a second, and is erased before each
line the tool writes to the same screen and when the work ends, however it
ends: an error, Ctrl-C, a hang-up, a termination or a write to a closed
pipe (the tool then dies of that signal, as it would have).
The bytes are those read, in every mode.
Standard output never holds any of it.)roff"},
    {'\0', "no-progress", kind::no_progress, nullptr, nullptr,
     "never show progress",
     R"roff(Never show the progress.)roff"},
    {'h', "help", kind::help, nullptr, nullptr, "show this help and exit",
     R"roff(Show a summary of the options and exit.)roff"},
    {'\0', "version", kind::version, nullptr, nullptr, "show the version and exit",
     R"roff(Show the version and exit.)roff"},
};

// Whether every name in the rules is an option of the table, checked as
// the tool is compiled.
constexpr bool same_name(const char* a, const char* a_end, const char* b) {
    // The first name is a stretch of a longer list and ends at `a_end`, with no NUL of its own, so
    // the usual string comparison would run on into the names after it.
    for (; a != a_end && *b != '\0'; ++a, ++b)
        if (*a != *b) return false;
    // Both names must end together. Comparing "all" with "al" leaves the loop with one letter over
    // in the first, and this line is what makes them differ.
    return a == a_end && *b == '\0';
}
// Takes the names one by one, each ending at a space or at the end of the list. A null list has
// nothing to check and passes. Two spaces in a row, or one at the start, give an empty name that
// matches no option, so such a list fails to compile.
constexpr bool names_options(const char* list) {
    if (list == nullptr) return true;
    while (*list != '\0') {
        const char* end = list;
        while (*end != '\0' && *end != ' ') ++end;
        bool found = false;
        for (const option_entry& entry : table) found = found || same_name(list, end, entry.long_name);
        if (!found) return false;
        // Steps over the space, or stops on the closing NUL so that the outer loop ends without
        // reading past the string.
        list = *end == ' ' ? end + 1 : end;
    }
    return true;
}
constexpr bool rules_name_options() {
    for (const option_entry& entry : table)
        if (!names_options(entry.needs) || !names_options(entry.excludes)) return false;
    return true;
}
// check_together() and roff_list() dereference what find_long() returns for these names without
// testing it. This check is what makes that valid, so a renamed option must be renamed in every
// `needs` and `excludes` that mentions it before the tool builds again.
static_assert(rules_name_options(), "an option's needs or excludes names no option of the table");

// This text and help_tail are written by hand around the lines made from the table. The
// compile-time check does not read them, so a change to an option or an exit status they mention
// has to be made here as well.
const char* const help_head =
    "Usage: edprobe [OPTIONS] FILE...\n"
    "Tell which edition of GRIB each FILE holds: prints 'FILE: EDITION', where\n"
    "EDITION is 1 or 2 for the first verifiable GRIB message, 0 for none.\n"
    "With --fields, list the fields of every message; with --extract, copy the\n"
    "messages that hold the fields -w selects; with --check, report what is\n"
    "wrong in each FILE and in its sidecar index.\n"
    "\n";

const char* const help_tail =
    "\n"
    "FILE '-' is standard input. A regular file or block device is read where\n"
    "it lies. Anything else (a pipe, a FIFO, a socket, a character device such\n"
    "as a terminal or /dev/zero) is kept as it is read, its first 4 MiB in\n"
    "memory and the rest in a temporary file in TMPDIR, deleted at once, up to\n"
    "the spool limit. It is scanned as it arrives: a message is answered once\n"
    "it has come whole, though the writer holds the input open, and the reading\n"
    "stops as soon as the answer is known (without --all, at the first\n"
    "message). What was printed is flushed before the tool waits for input.\n"
    "\n"
    "JSON: file names are written as UTF-8. A name that is not valid UTF-8 has\n"
    "each maximal ill-formed sequence of bytes replaced by U+FFFD in \"file\",\n"
    "and its exact bytes as hexadecimal digits in \"file_hex\", so that every\n"
    "line is valid JSON and different names stay apart.\n"
    "\n"
    "Exit status: 0 when every FILE holds a GRIB message, 1 when some FILE holds\n"
    "none (a directory with no regular file under it counts as one), 2 when a\n"
    "FILE could not be opened or read, output could not be written, or the\n"
    "command line is wrong, 3 when, with --all, --fields or --extract, a FILE\n"
    "holds a message cut short or without its end (said on standard error as\n"
    "--check names it): the output is incomplete. 2 is given before 3, and 3\n"
    "before 1. With --check: 0 when every FILE holds messages and no problem,\n"
    "1 when one has a problem or no message, 2 as above.\n";

// Starts from a new command, so the options and files read so far are dropped: the result carries
// the error text and otherwise the defaults.
command usage_error(const std::string& what) {
    command c;
    c.what = command::action::usage_error;
    c.error = what;
    return c;
}

// Applies `entry` with `value` (for an option that takes one); false with
// `c` made a usage error when the value is wrong.
bool apply(const option_entry& entry, const std::string& value, command& c) {
    // Single-valued settings are overwritten each time, so the last one given wins: --progress
    // --no-progress ends as never, and no rule in the table forbids the pair.
    switch (entry.what) {
        // The entry's member pointer picks the bool to set, which is why a new flag needs no code
        // here. Flags are only ever turned on, so giving one twice is the same as giving it once.
        case kind::flag: c.opts.*entry.flag = true; return true;
        case kind::help: c.what = command::action::help; return true;
        case kind::version: c.what = command::action::version; return true;
        case kind::progress: c.opts.progress = progress_mode::always; return true;
        case kind::no_progress: c.opts.progress = progress_mode::never; return true;
        case kind::spool_limit:
            if (!parse_size(value, c.opts.spool_limit)) {
                c = usage_error("invalid --spool-limit '" + value + "'");
                return false;
            }
            return true;
        case kind::index:
            // An empty name can come from --index= or from an empty next word. It is refused here,
            // before it is stored.
            if (value.empty()) {
                c = usage_error("--index needs the name of a sidecar index");
                return false;
            }
            c.opts.index = value;
            return true;
        // The braces give `error` a scope of its own; without them the jump to a later case would
        // cross its initialization, which C++ does not allow.
        case kind::output: {
            std::string error;
            if (!parse_output_pattern(value, c.opts.output, error)) {
                c = usage_error("-o: " + error);
                return false;
            }
            return true;
        }
        // Each -w passes the same c.opts.where to parse_selection(), so the pairs of a second
        // option join those of the first and a key repeated across two options can be noticed.
        case kind::where: {
            std::string error;
            if (!parse_selection(value, c.opts.where, error)) {
                c = usage_error("-w: " + error);
                return false;
            }
            return true;
        }
    }
    // Each case above returns by itself, so this is reached only for a kind that has no case.
    return true;
}

// The long names of `list` (see option_entry), in order.
std::vector<std::string> names_in(const char* list) {
    // A null list gives an empty vector, so callers can treat "no rule" and "no names" alike.
    std::vector<std::string> names;
    if (list == nullptr) return names;
    const std::string text = list;
    // For "fields extract stats" the names start at 0, 7 and 15. The last one finds no space, so
    // its end becomes the size, 20, and `at` moves to 21, which ends the loop.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) names.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Declared ahead of its definition because check_together() needs it to name the other options in
// its messages.
const option_entry* find_long(const std::string& name);

// "--check", or "-w".
std::string said(const option_entry& entry) {
    // The two branches have different types, so the right one is built as a std::string and the
    // left one is converted to match it.
    return entry.said != nullptr ? entry.said : std::string("--") + entry.long_name;
}

// The first rule of the table that the options `given` break, as a usage
// error; `c` itself when they break none. An option that lacks what it
// needs is said first (--fields --index F lacks --check before --index
// could be said to go with --fields), in the order given; then an option
// that goes with one it cannot, in the table's order; then the count of
// FILEs.
command check_together(const command& c, const std::vector<const option_entry*>& given) {
    // Looks a long name up among the options given. An option typed twice is in `given` twice,
    // which does no harm as only its presence is asked for.
    const auto is_given = [&given](const std::string& name) {
        return std::any_of(given.begin(), given.end(),
                           [&name](const option_entry* e) { return name == e->long_name; });
    };
    for (const option_entry* entry : given) {
        const std::vector<std::string> needs = names_in(entry->needs);
        // One of the needed options is enough: -w is satisfied by --fields, --extract or --stats
        // alone.
        if (needs.empty() || std::any_of(needs.begin(), needs.end(), is_given)) continue;
        // With -w and none of its partners this builds "-w selects fields: use it with --fields or
        // --extract or --stats"; --decode has no reason of its own, so it gives "--decode needs
        // --check".
        std::string text = said(*entry) + " " + (entry->needs_why != nullptr ? entry->needs_why : "needs");
        for (std::size_t i = 0; i < needs.size(); ++i)
            text += std::string(i == 0 ? " " : " or ") + said(*find_long(needs[i]));
        return usage_error(text);
    }
    // Walks the table and not `given`, so the same set of options gets the same message in
    // whatever order it was typed: --json --extract and --extract --json both say that --extract
    // writes messages, not lines: it cannot go with --json.
    for (const option_entry& entry : table) {
        if (!is_given(entry.long_name)) continue;
        for (const std::string& other : names_in(entry.excludes))
            if (is_given(other))
                return usage_error(said(entry) + " " +
                                   (entry.excludes_why != nullptr
                                        ? std::string(entry.excludes_why) + ": it "
                                        : std::string()) +
                                   "cannot go with " + said(*find_long(other)));
    }
    // The parser has already refused an empty list of files, so what fails here is two or more. A
    // directory counts as one, since only the words of the command line are counted.
    for (const option_entry& entry : table)
        if (entry.one_file != nullptr && is_given(entry.long_name) && c.files.size() != 1)
            return usage_error(said(entry) + " " + entry.one_file + ": give exactly one");
    return c;
}

// The pointer goes into the static table and stays valid for the whole run, which is why `given`
// can hold such pointers. Null means no option has that name; the parser tests for it, because
// there the name comes from the user.
const option_entry* find_long(const std::string& name) {
    for (const option_entry& entry : table)
        if (name == entry.long_name) return &entry;
    return nullptr;
}

// The test for '\0' keeps the options without a short name from matching a NUL.
const option_entry* find_short(char name) {
    for (const option_entry& entry : table)
        if (entry.short_name != '\0' && name == entry.short_name) return &entry;
    return nullptr;
}

}  // namespace

// The result's `what` tells the caller what to do: probe the files, show the help or the version,
// or print `error`. Files and options may be mixed in any order. `spool_limit_env` is the value of
// EDPROBE_SPOOL_LIMIT, where null and empty both count as not set.
command parse_command_line(int argc, const char* const* argv, const char* spool_limit_env) {
    command c;
    // Read before the arguments so that --spool-limit, which writes the same field later, wins
    // over the environment. A value that cannot be parsed ends the parsing here, before any option
    // is looked at.
    if (spool_limit_env != nullptr && *spool_limit_env != '\0' &&
        !parse_size(spool_limit_env, c.opts.spool_limit))
        return usage_error("invalid EDPROBE_SPOOL_LIMIT '" + std::string(spool_limit_env) + "'");
    // Set by the first "--". Each later word is then a file, even one such as "-l" or another
    // "--".
    bool options_done = false;
    // The entries in the order typed, kept beside the command because the rules speak of options
    // by name, while the command holds only their effects.
    std::vector<const option_entry*> given;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is shorter than two characters and so goes to the files, where it stands for
        // standard input. An empty word is taken as a file name as well.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            c.files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg[1] == '-') {
            // Only the first '=' splits the word, so a value may hold more of them:
            // --where=level=2 has its '=' at 7, which gives the name "where" (5 characters from 2)
            // and the value "level=2". Without one, the length passed is npos and the name runs to
            // the end of the word.
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            const option_entry* entry = find_long(name);
            if (entry == nullptr) return usage_error("unknown option '--" + name + "'");
            std::string value;
            if (entry->value == nullptr && equals != std::string::npos)
                return usage_error("option '--" + name + "' takes no value");
            // A value written after '=' is used even when empty, so "--index=" does not take the
            // next word. Without '=' the next word is taken whatever it looks like: in "--index
            // --check" the sidecar's name is "--check", and that option is not given.
            if (entry->value != nullptr) {
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    return usage_error("option '--" + name + "' needs a value");
            }
            // Noted before it is applied, though the list is used only when the whole line has
            // been read without an error.
            given.push_back(entry);
            if (!apply(*entry, value, c)) return c;
        } else {
            // Short options, alone or run together: -l, -lr. One that
            // takes a value takes the rest of the word or the next one:
            // -wKEY=1, -w KEY=1.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                // Help and version are looked at only once the whole word is done, so the letters
                // after 'h' still count: -hl shows the help, while -h followed by an unknown
                // letter in the same word is a usage error.
                const option_entry* entry = find_short(arg[k]);
                if (entry == nullptr)
                    return usage_error(std::string("unknown option '-") + arg[k] + "'");
                given.push_back(entry);
                if (entry->value == nullptr) {
                    if (!apply(*entry, std::string(), c)) return c;
                    continue;
                }
                // The rest of the word is the value as it stands, a leading '=' included. In
                // -lwlevel=2 the 'l' is applied first, then 'w' takes "level=2".
                std::string value = arg.substr(k + 1);
                // Nothing is left in the word, as in "-w level=2" or "-lw level=2", so the next
                // word is taken and `i` moves on to keep it from being read again as a file or an
                // option.
                if (value.empty()) {
                    if (i + 1 >= argc)
                        return usage_error(std::string("option '-") + arg[k] + "' needs a value");
                    value = argv[++i];
                }
                if (!apply(*entry, value, c)) return c;
                // The value has used up the word; going on would read its letters as options.
                break;
            }
        }
        // Help and version answer at once, whatever follows.
        if (c.what != command::action::probe) return c;
    }
    // Help and version have returned from inside the loop, so they need no file.
    if (c.files.empty()) return usage_error("no FILE given");
    // The rules wait until here because an option can come before the one it needs, as in --index
    // F --check, and because the count of files is not final any earlier.
    return check_together(c, given);
}

std::string help_text() {
    // "  -l, --long", "      --json", "      --spool-limit=SIZE"
    const auto names_of = [](const option_entry& entry) {
        std::string names = entry.short_name != '\0' ? std::string("  -") + entry.short_name + ", "
                                                    : std::string("      ");
        names += std::string("--") + entry.long_name;
        if (entry.value != nullptr) names += std::string("=") + entry.value;
        return names;
    };
    // The help texts start two columns after the longest names. That is now "
    // --spool-limit=SIZE" with 24 characters, which puts the column at 26; a longer option moves
    // every text to the right without further change.
    std::size_t help_column = 0;
    for (const option_entry& entry : table) help_column = std::max(help_column, names_of(entry).size() + 2);
    std::string text = help_head;
    for (const option_entry& entry : table) {
        std::string names = names_of(entry);
        // Pads with spaces up to the column. It cannot cut a name short, since the column was
        // taken from the longest one.
        names.resize(help_column, ' ');
        const std::string help = entry.help;
        std::size_t at = 0;
        // Goes through the lines of one help text: the names stand before the first, and spaces of
        // the same width before the others. The test is `<=` so that an option with an empty text
        // still prints its names; after the last line `at` is one past the size, which ends the
        // loop.
        for (bool first = true; at <= help.size(); first = false) {
            std::size_t end = help.find('\n', at);
            if (end == std::string::npos) end = help.size();
            text += (first ? names : std::string(help_column, ' ')) + help.substr(at, end - at) + "\n";
            at = end + 1;
        }
    }
    return text + help_tail;
}

namespace {

// `text` as roff writes it: each '-' a minus sign, so that it can be copied
// from the page.
std::string roff(const std::string& text) {
    // Only '-' is changed. A backslash would pass through and be read by roff as an escape, so
    // this is for option names and not for free text.
    std::string out;
    for (const char ch : text) out += ch == '-' ? std::string("\\-") : std::string(1, ch);
    return out;
}

// ".BR \-\-a \", \" \-\-b \" or \" \-\-c ." for the options `names`.
std::string roff_list(const std::vector<std::string>& names) {
    // .BR sets its arguments in bold and roman by turns, so each name must be followed by exactly
    // one separator. For "fields extract stats" the separators are a comma, then "or", then the
    // full stop; a single name gets just the full stop.
    std::string line = ".BR";
    for (std::size_t i = 0; i < names.size(); ++i) {
        line += " " + roff(said(*find_long(names[i])));
        line += i + 1 == names.size() ? " ." : i + 2 == names.size() ? " \" or \"" : " \", \"";
    }
    return line + "\n";
}

// The options that cannot go with `entry`, whichever of the two says so,
// in the table's order.
std::vector<std::string> excluded_by(const option_entry& entry) {
    // Looks at both directions, since a pair is usually stated by one side only. For --fields,
    // whose own list is empty, the result is stats, extract and check. A pair stated by both, such
    // as --stats and --extract, is still added once, because each row of the table is visited
    // once.
    std::vector<std::string> found;
    const std::vector<std::string> own = names_in(entry.excludes);
    for (const option_entry& other : table) {
        const std::vector<std::string> theirs = names_in(other.excludes);
        if (std::find(own.begin(), own.end(), other.long_name) != own.end() ||
            std::find(theirs.begin(), theirs.end(), entry.long_name) != theirs.end())
            found.push_back(other.long_name);
    }
    return found;
}

}  // namespace

std::string man_options() {
    std::string page;
    for (const option_entry& entry : table) {
        // ".BR \-l \", \" \-\-long", ".B \-\-json", ".BI \-\-index= SIDECAR"
        const std::string long_name = roff(std::string("--") + entry.long_name);
        std::string names;
        // Adds two arguments, the short name and the comma, so the long name stays in an odd place
        // and is set in bold by .BI and .BR alike.
        if (entry.short_name != '\0') names = roff(std::string("-") + entry.short_name) + " \", \" ";
        // With a value the line is .BI, so the name and its '=' are bold and the value's name
        // italic: .BI \-w ", " \-\-where= SELECTION. Without one it is .BR when there is a short
        // name, to keep the comma roman, and plain .B for a long name alone.
        if (entry.value != nullptr)
            names = ".BI " + names + long_name + "= " + entry.value;
        else
            names = (entry.short_name != '\0' ? ".BR " : ".B ") + names + long_name;
        page += ".TP\n" + names + "\n" + entry.man + "\n";
        // The rules are added after the entry's own text from the same fields that
        // check_together() enforces, so a changed rule changes the page too. For -w this writes
        // that it needs --fields, --extract or --stats and, from the rule stated by --check, that
        // it cannot go with --check.
        if (entry.needs != nullptr) page += "It needs\n" + roff_list(names_in(entry.needs));
        if (entry.one_file != nullptr) page += "It takes exactly one\n.IR FILE .\n";
        const std::vector<std::string> excluded = excluded_by(entry);
        if (!excluded.empty()) page += "It cannot go with\n" + roff_list(excluded);
    }
    return page;
}

}  // namespace edp::cli
