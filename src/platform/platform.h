// The one interface between voldex and the operating system.
//
// Every system call of the program lives behind these functions. Each one
// checks every call whose failure changes what the program must do, and
// reports failure to its caller as a plain value; none of them throws.
//
// Each host has its own implementation in a folder of its own (posix/,
// windows/), chosen by the build; nothing above this layer knows which host
// it runs on. Handles are plain integers: a file descriptor on POSIX, a
// HANDLE's value on Windows; -1 is no handle on both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Console output -------------------------------------------------------

// Writes text to standard output at once, unbuffered. Every '\n' goes out as
// CR LF, and nothing else adds a CR. When standard output is a terminal (a
// console on Windows), every erase "\033[2J" is followed by a cursor-home,
// since terminals do not home the cursor on erase.
void console_write(std::string_view text);

// ---- Standard input -------------------------------------------------------

struct File {
    std::intptr_t handle = -1;
};

// The program's standard input.
File standard_input();

// One buffered reader over standard input, shared by line input, number
// input and the key read. The run owns it.
struct InputReader {
    File source = standard_input();
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::size_t begin = 0;  // next unread byte
    std::size_t end = 0;    // one past the last buffered byte
    bool at_end = false;    // end of input (or a read error) was seen
    bool out_of_memory = false;  // a line was too long to hold in memory
};

// The next byte without taking it, or -1 at end of input.
int peek_byte(InputReader& in);
// The next byte, taken, or -1 at end of input.
int next_byte(InputReader& in);

// Reads up to the next LF; the LF is consumed and not kept, a CR right before
// it is dropped. Returns false, leaving `line` untouched, when input had
// already ended before any byte, or when memory ran out before the line
// ended (`out_of_memory` is then set and the rest of the line unread).
bool read_line(InputReader& in, std::string& line);

// Reads one answer. On a terminal (standard input that has not ended, and
// standard output a terminal too, since the echo goes there) the terminal is
// put into non-canonical mode without echo for the read and always
// restored, as for the key read, and the line is edited and echoed here:
// Left, Right, Home, End, Delete, Backspace, Ctrl-U and Ctrl-W edit it,
// every other key that sends an escape sequence or a control byte is
// dropped whole, so that what the screen shows is the answer kept; Enter
// ends it, and Ctrl-D on an empty answer ends input. What was typed before
// the read counts. Elsewhere (a pipe, a file, output that is not a
// terminal, a Windows console, whose line mode edits the line) it is
// read_line. `screen` is what shows the answer's screen, the cursor left at
// the answer's start: it is written again, with the answer so far, when a
// stopped voldex is back in the terminal's foreground (Ctrl-Z, then fg).
// `box` is where the answer stands on that screen: an answer that runs over
// the box's closing '<' has it drawn again once it fits in the box again,
// and the cursor stands where the next character goes, also where the
// terminal wraps a row early for a wide character. With `needs_text`, Enter
// on an answer of blanks alone does nothing, so that the answer stays in its
// box (elsewhere such a line is read as any other).
struct AnswerBox {
    std::size_t column = 0;  // the column of the answer's first cell, from 0
    std::size_t width = 0;   // the cells before the closing '<'; 0: no box
    bool needs_text = false;
};
bool read_edited_line(InputReader& in, std::string& line, std::string_view screen, const AnswerBox& box = {});

// Reads one key with echo and without Enter. On a terminal the terminal is
// put into non-canonical mode without echo for the read and always restored,
// also when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives meanwhile (on a
// Windows console: its input mode, also on Ctrl-C, Ctrl-Break or close); a
// UTF-8 character is taken and echoed whole, the rest of any other
// multi-byte key is discarded, and so is everything typed before the read
// began (in `in`'s buffer or not yet read), so that the key is one pressed
// after the question was shown. Elsewhere the key is the next byte of `in`.
// `question` is written again, from where the cursor stands, when a stopped
// voldex is back in the terminal's foreground (Ctrl-Z, then fg), so that the
// question shows below what the shell wrote meanwhile.
// Returns the key's first byte, echoed, or -1 at end of input (no echo).
int read_key_with_echo(InputReader& in, std::string_view question = {});

// ---- Environment ----------------------------------------------------------

// The value of the variable with this name; nothing when unset. Names are
// exact on POSIX; Windows does not tell upper from lower case in them.
std::optional<std::string> environment_value(const std::string& name);

// The directory that drive 'A' or 'B' names when its variable is unset: the
// floppy mount points on POSIX (/media/floppy0, /media/floppy1), the drive
// itself on Windows (A:\, B:\).
std::string default_drive_directory(char drive);

// A path as typed at a path question. On Windows one pair of double quotes
// around the whole answer is taken off, since no Windows name can hold a
// quote and Explorer's "Copy as path" adds them; on POSIX, where a quote is
// an ordinary character of a name, the answer stays as it is.
void path_from_answer(std::string& answer);

// ---- Files ----------------------------------------------------------------

// Opens for reading. Fails for a path holding a NUL byte, which could not be
// passed whole to the system.
std::optional<File> open_for_reading(const std::string& path);
// The same, with the reason of a failure in `why`, in the words of the C
// library on both hosts for the common ones ("No such file or directory",
// "Permission denied").
std::optional<File> open_for_reading(const std::string& path, std::string& why);

// Opens for reading a path that names a regular file (links followed),
// without waiting on a FIFO or device put at its name; nothing for any
// other file.
std::optional<File> open_regular_for_reading(const std::string& path);

// True when the open file is a directory, which opens but cannot be read.
bool is_directory(File file);

// Reads up to `size` bytes; returns the count (0 at end of file) or -1 on a
// read error.
long read_some(File file, char* data, std::size_t size);

// Opens for appending, creating a missing file (mode 0666 less the umask).
std::optional<File> open_for_appending(const std::string& path);

// Length of a regular file, or nothing for anything else (pipe, device).
std::optional<std::uint64_t> regular_file_length(File file);

// Writes `first` and then all the pieces, in order, gathered into as few
// calls as the system allows. False on any failure.
bool write_all(File file, const std::vector<std::string>& pieces, std::string_view first = {});

// Flushes the file to its device. A file that cannot be synced because it is
// not a regular file (a pipe, a terminal, /dev/null) counts as synced.
bool sync(File file);

// Cuts a regular file back to `length` bytes. False on failure.
bool truncate_to(File file, std::uint64_t length);

void close(File& file);

// Holds off every signal that would end the program (on Windows: Ctrl-C,
// Ctrl-Break and the console's close) while a section is written, so that it
// ends the program only between whole sections; one that arrived meanwhile
// takes effect on release. What cannot be held off (SIGKILL; on Windows a
// close, log-off or shut-down that outlasts the system's few seconds of
// grace) is left to the catalogue's journal.
void hold_signals();
void release_signals();

// ---- Crash safety of the catalogue ---------------------------------------

// What names one file on its host, whatever path reached it: device and
// inode on POSIX, volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(File file);

// Takes an exclusive advisory lock on the whole file, waiting as long as
// another process holds it. False when the file cannot be locked (not a
// regular file, or a file system without locks).
bool lock_exclusive(File file);
void unlock(File file);

// Reads up to `size` bytes from `offset` on, without moving any file
// position; the count (0 past the end) or -1 on a read error. Several
// threads may read one file so at once (on Windows the handle's position
// is then left as one of them put it back).
long read_at(File file, std::uint64_t offset, char* data, std::size_t size);

// Creates a new file for writing (mode 0666 less the umask). Fails when the
// name exists already, as a file or as a link (which is never followed), so
// that nothing but a file of the program's own is ever written there.
std::optional<File> create_new_file(const std::string& path);

// What a name holds that should be one of the program's own files.
enum class NameHolds {
    nothing,       // no such name
    regular_file,  // a regular file, now open for reading
    other_file,    // a link, FIFO, device, socket or directory: never opened
                   // in a way that could wait or follow it
    unreadable,    // a regular file this run may not read
};

// Opens `path` for reading when it is a regular file, without following a
// link and without waiting on a FIFO or device; `file` is set only for
// NameHolds::regular_file.
NameHolds open_own_file(const std::string& path, File& file);

// Who owns a file, who besides may write it, and how many names it has.
struct FileOwner {
    std::string user;   // the owner's user number on POSIX, SID on Windows
    std::string group;  // the file's group number on POSIX; empty on Windows
    std::uint64_t links = 1;
    bool group_may_write = false;   // the file's group may write it
    bool others_may_write = false;  // every other user may write it
};

// The open file's owner; nothing where the file system records none (FAT
// on Windows; on POSIX, FAT shows its mount's owner and modes for every
// file alike).
std::optional<FileOwner> owner_of(File file);
// The same for what a name holds, a link not followed: for a file that
// cannot be opened.
std::optional<FileOwner> owner_at(const std::string& path);

// The user the program runs as, in the form of FileOwner::user.
std::string running_user();

// Whether `user` is the host's administrator (root; on Windows the
// Administrators group or the system itself), who may write any file.
bool is_administrator(const std::string& user);

// Whether `user` belongs to `group` (both in FileOwner's form), as the
// host's user and group lists say now (getgrouplist): its own group
// counts, a user the lists do not know belongs to none. Always false on
// Windows, whose files carry no group of this kind.
bool is_group_member(const std::string& user, const std::string& group);

// Creates a new file as create_new_file does, for a file that goes with
// `model`: it gets the model's group where the creator may give it, then
// the model's permission bits for reading and writing, less write for
// others, and less write for its group unless that is the model's group;
// until they are set, only its owner may open it. A file system that keeps
// no such group or bits (FAT: the change is refused as not supported)
// leaves the file as it was made. Hosts without them ignore both.
std::optional<File> create_new_file_like(const std::string& path, File model);

// Gives the file `from` the name `to`, which must not exist yet. False when
// it does, or when the rename fails. On a file system that has neither
// such a rename nor hard links (FAT), `to` is first made as an empty file
// of the program's own, which the rename then replaces.
bool rename_to_new(const std::string& from, const std::string& to);

// Flushes to the device the name `path` of the open file `file`, so that it
// survives a power cut: through its directory, or, where the directory may
// not be opened (write and search rights only), by flushing the whole file
// system that holds the file (Linux).
bool sync_name(const std::string& path, File file);

// What changes with every write to a file, by whatever process: its length
// and the times its content and its status last changed.
struct FileStamp {
    std::uint64_t length = 0;
    std::int64_t modified = 0;  // in the host's finest unit
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stamp_of(File file);

// The identity of the file a path names, links followed; nothing when the
// path names no file.
std::optional<FileIdentity> identity_at(const std::string& path);

// The path with every link on it resolved, so that every name of one file
// leads to the same place beside it; the path as given where it cannot be
// resolved, and on hosts whose programs rarely meet links (Windows).
std::string resolved_path(const std::string& path);

// Removes the file's name. False on failure; a name that does not exist
// counts as removed.
bool remove_file(const std::string& path);

// Whether anything (a file, a directory, a link) goes by this name.
bool name_exists(const std::string& path);

// Flushes the directory that holds `path` to its device, so that a name
// created or removed there survives a power cut. True where the host has
// no such flush (its directory updates are already durable).
bool sync_directory_of(const std::string& path);

// ---- Directory search -----------------------------------------------------

// One ordinary file: a regular file (links followed) that is not hidden. On
// POSIX a hidden name begins with a dot; on Windows a hidden file is marked
// hidden or system, and devices are left out too. Names are UTF-8 on
// Windows, converted from the system's wide characters.
struct FoundFile {
    std::string name;
    std::uint64_t size = 0;
    int year = 0;   // local date of the last modification
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
};

// What a host keeps of a search beyond the fields below. POSIX: the listing
// in blocks, and the threads that ask for the entries' details while the
// names are still read, so that a file system that makes every call wait
// serves several at once. Stopping it waits for every call it has made.
struct DetailReaders;
void stop_detail_readers(DetailReaders* readers);

// A search over one directory, in byte order of the names. The names are
// read at the start; each file is examined when the search reaches it (its
// details may have been read ahead of it, but the files are yielded in that
// order all the same, and each one as its details were read).
struct DirectorySearch {
    std::intptr_t handle = -1;        // the open directory; -1 once closed
    std::string directory;            // as given to find_first
    std::string names;                // every name, each ended by a NUL (Windows)
    std::vector<std::size_t> sorted;  // where each name begins, in byte order (Windows)
    std::size_t next = 0;             // the next entry of `sorted` to examine
    bool out_of_memory = false;       // the search ended because memory ran out
    bool unreadable = false;          // the search ended on an entry whose details could not be read
    std::unique_ptr<DetailReaders, void (*)(DetailReaders*)> readers{nullptr, stop_detail_readers};
};

// Starts the search and yields the first ordinary file. False when the
// directory cannot be opened or read or holds no ordinary file, or when
// memory ran out (then `out_of_memory` is set), or when an entry's details
// could not be read (`unreadable` set); the search is then closed.
bool find_first(const std::string& directory, DirectorySearch& search, FoundFile& found);
// Yields the next ordinary file; false (search closed) when none is left,
// or when memory ran out (`out_of_memory` set) or an entry's details could
// not be read, even when asked twice (`unreadable` set): the listing is then
// not complete. An entry that has gone since the names were read (removed,
// or its name no longer leading to a file) is no file and is passed over.
bool find_next(DirectorySearch& search, FoundFile& found);
void close_search(DirectorySearch& search);

// ---- A search's files in parts, worked on at once ---------------------------

// A search's files can also be taken in parts: stretches of the listing in
// byte order, one after another, that several threads may work through at
// the same time, each part by one thread.

// Lists the directory as find_first does, yielding nothing yet. False when
// the directory cannot be opened or read, or memory ran out (then
// `out_of_memory` is set); the search is then closed.
bool list_directory(const std::string& directory, DirectorySearch& search);

// Whether walking the listed search's parts is sure to yield a file before
// any failure: it holds an ordinary file and no entry whose details could
// not be read. False where that is not known before the walk.
bool yields_a_file(const DirectorySearch& search);

// How many parts the listed search's files come in (0 once closed).
std::size_t part_count(const DirectorySearch& search);
// At most how many files part `part` holds, and at most how many bytes
// their names take.
std::size_t part_size(const DirectorySearch& search, std::size_t part);
std::size_t part_name_bytes(const DirectorySearch& search, std::size_t part);

// One ordinary file as a part yields it. The name stays as given until the
// next file is taken from the same walk.
struct ListedFile {
    std::string_view name;
    std::uint64_t size = 0;
    int year = 0;
    int month = 0;
    int day = 0;
};

// Where a walk through one part stands.
struct PartWalk {
    std::size_t part = 0;
    std::size_t at = 0;
    std::size_t left = 0;
    bool unreadable = false;     // the walk ended on an entry whose details could not be read
    bool out_of_memory = false;  // the part could not be put in order: it yields nothing
    FoundFile found;             // the host's own copy of the file, where it needs one
};

// A walk from the start of part `part`, which it may first have to put in
// order. Safe to call for different parts at once.
PartWalk walk_part(DirectorySearch& search, std::size_t part);
// The part's next ordinary file, as find_next yields it; false at the end
// of the part, or at an entry whose details could not be read (then
// `walk.unreadable` is set). Safe to call for different parts at once.
bool next_in_part(const DirectorySearch& search, PartWalk& walk, ListedFile& file);

// Works through every part: `work(context, part)` for each part once, on
// the search's reader threads where it has them (several parts at once),
// and `done(context, part)` on the calling thread for the parts in order,
// each as soon as its work has returned, until `done` returns false (then
// the parts not begun are left out). Each part's memory is given back once
// its work has returned, or it has been left out. Returns when no work runs
// any longer; `work` must not throw. Where given, `waiting(context)` is
// called on the calling thread each time before it waits for a part's work.
void work_on_parts(DirectorySearch& search, void* context, void (*work)(void* context, std::size_t part),
                   bool (*done)(void* context, std::size_t part), void (*waiting)(void* context) = nullptr);

// ---- Standard streams as bytes (voldex-find) ------------------------------

// What became of a write to standard output.
enum class OutputResult {
    written,
    reader_gone,  // a pipe whose reader has closed it: nothing more is wanted
    failed,
};

// Writes the bytes to standard output as they are: no line end is changed.
OutputResult write_standard_output(std::string_view bytes);
// Writes the bytes to standard error as they are; failures are not told.
void write_standard_error(std::string_view bytes);
// Whether standard output is a terminal (a console on Windows).
bool standard_output_is_terminal();

// The program's arguments after its name, as UTF-8 on Windows (from the
// system's wide command line), as given on POSIX.
std::vector<std::string> program_arguments(int argc, char** argv);

// ---- Randomness -------------------------------------------------------------

// The cores this process may run on at once: those its affinity allows,
// fewer where a CPU quota allows less; at least 1.
unsigned usable_cores();

// Fills `data` with `size` bytes from the system's random source, for keys
// that must differ from run to run. False when the source cannot be read.
bool random_bytes(void* data, std::size_t size);

// ---- Program start and end ------------------------------------------------

// Makes the process safe to run: standard streams that were closed are
// opened on /dev/null, and SIGPIPE and SIGXFSZ are ignored so that a write
// that cannot go through fails and is reported. On Windows: the console set
// to UTF-8 and ANSI sequences for the run, standard streams in binary mode,
// no error boxes for a drive without a disk, and the control events caught
// so that the console is put back however the run ends.
void start_program();

// Has every later end_program wait for a key after the last message when
// the console window was made for this program alone (on Windows: started
// from Explorer, in a window that closes with it), so that the message can
// still be read; a console shared with a shell is left as it is. Nothing on
// POSIX, where a terminal outlives its programs.
void keep_own_window_at_end();

// Keeps `text` (console text, as console_write takes it) to go out to
// standard output, in a single write, should the program end before the
// text is replaced: at end_program, and from the handler of every signal
// that would end the program (caught while a text is kept, unless it was
// ignored at the start; on Windows: a control event). So a line for the
// user that a later screen is to show reaches the user however the run
// ends meanwhile; only SIGKILL and a power cut take it. An empty text keeps
// nothing. The text is made ready here, so that a handler only writes it.
void keep_notice(std::string_view text);

// Ends the program with the low 8 bits of `status`. Callers close their
// files first; nothing of the program's is buffered.
[[noreturn]] void end_program(int status);

}  // namespace platform
