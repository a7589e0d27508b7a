// voldex-find: which disk holds that file? Searches and exports the
// catalogues that voldex writes.
#include "../common/shown_text.h"
#include "../platform/platform.h"
#include "find_run.h"
#include "options.h"
#include "run_shared.h"

int main(int argc, char** argv) {
    platform::start_program();
    std::string error;
    const auto options = parse_options(platform::program_arguments(argc, argv), error);
    if (!options) {
        // The message quotes the argument: its control bytes are shown as '?'.
        // One line, the pointer to the options included, as every error.
        platform::write_standard_error("voldex-find: " + shown_name(error) + " (try 'voldex-find --help')\n");
        platform::end_program(2);
    }
    if (options->task == FindTask::help || options->task == FindTask::version) {
        const std::string text =
            options->task == FindTask::help ? find_usage : "voldex-find " VOLDEX_VERSION "\n";
        if (platform::write_standard_output(text) == platform::OutputResult::failed) {
            tell_error("cannot write to standard output");
            platform::end_program(2);
        }
        platform::end_program(0);
    }
    const auto no_color = platform::environment_value("NO_COLOR");
    Output out;
    const FindOutcome outcome =
        run_find(*options, platform::standard_output_is_terminal(), no_color && !no_color->empty(), out);
    platform::end_program(exit_status(outcome));
}
