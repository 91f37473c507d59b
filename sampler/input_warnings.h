// Warnings about inputs that the draw uses as given but that are almost
// certainly mistakes: each kind at most once a call, naming the first
// component and mixture concerned (and the first surplus block or weight).
// None changes a result; each search is linear in the size of the inputs.
#ifndef SAMPLER_INPUT_WARNINGS_H
#define SAMPLER_INPUT_WARNINGS_H

#include "sampler/draw.h"
#include "sampler/input_layout.h"

namespace mixdraw_entry {

// `draw` is the request as the draw leaves it, its factors made.
void warn_about_inputs(const Layout& in, const sampler::draw_request& draw);

}  // namespace mixdraw_entry

#endif
