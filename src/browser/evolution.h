#pragma once
// Start-up wiring of the Evolution provider: the lobby and room modules learn
// of each other, and the dispatch gets the Evolution lobby and room sides.

namespace brisquel::chrome {

void install_evolution();

}  // namespace brisquel::chrome
