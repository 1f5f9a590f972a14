#pragma once
// Start-up wiring of the Evolution provider: the lobby and room modules learn
// of each other, and the dispatch gets the Evolution lobby and room sides.

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

void install_evolution();

}  // namespace brisquel::chrome
