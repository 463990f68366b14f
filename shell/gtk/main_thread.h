#pragma once
// Runs work on the GTK main loop from any thread, in the order it was posted.
#include <functional>

namespace shell::gtk {

void post_to_main(std::function<void()> work);

}  // namespace shell::gtk
