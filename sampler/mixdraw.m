% MIXDRAW  Draw random vectors from Gaussian mixtures.
%
%   [X, K] = mixdraw(N, MU, SIGMA, P)
%   [X, K] = mixdraw(N, MU, SIGMA, P, E1, E2, ...)
%
%   Draws N vectors from each mixture of a grid of independent Gaussian
%   mixtures with d-dimensional components, M components each:
%
%     MU     d x 1 x M x n1 x ... x nl   component means
%     SIGMA  d x d x M x n1 x ... x nl   covariance matrices (only the upper
%                                        triangle of each block is read)
%     P      1 x 1 x M x n1 x ... x nl   component weights
%
%   The grid n1 x ... x nl may be absent (one mixture). E1, E2, ... repeat the
%   whole grid: each repetition is a fresh, independent draw.
%
%   Speed: start Octave with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 for large
%   draws (several times faster on millions of samples; no value changes).
%   Studies: for more than about a thousand replicates, or replicates split
%   over jobs, use mixdraw('generator', 'philox') with substreams (below).
%
%   One-dimensional mixtures (d = 1): MU holds 1 x 1 x M means and SIGMA
%   1 x 1 x M variances (not standard deviations). Plain vectors of means or
%   variances are not of that shape: reshape them (see the examples).
%
%   Shorter forms, each drawing exactly what its full form draws:
%     P as a plain vector of M weights ([0.3 0.7] or [0.3; 0.7]), for one
%       mixture (no grid dimensions);
%     one SIGMA of d x d x M, or one P of 1 x 1 x M, for every mixture of a
%       grid (instead of repmat);
%     SIGMA as d x 1 x M (x n1 x ... x nl, or shared by the grid) variances,
%       for diagonal covariances (d > 1). They cost O(d) per sample and d
%       square roots per block (full blocks: O(d^2) and d^2); a variance
%       that is not positive before the last of its block makes the call
%       draw as its full blocks do, at their cost.
%
%   What is accepted: MU must be d x 1 with at least one component. SIGMA
%   must be d x d (or d x 1 for variances) in its first two dimensions; of
%   its further dimensions only the number of blocks counts: it must hold M
%   blocks for every mixture, one mixture after another, or be d x d x M
%   (d x 1 x M) for the whole grid. P in its full form must have as many
%   dimensions as MU, be 1 x 1 in the first two and hold M weights for every
%   mixture. Blocks or weights beyond those that the mixtures use are
%   accepted and ignored, with the warning mixdraw:extraBlocks.
%
%   Outputs (both always real double arrays):
%     X  d x N x n1 x ... x nl x E1 x E2 x ...   the drawn vectors
%     K  1 x N x n1 x ... x nl x E1 x E2 x ...   the 1-based number of the
%                                                component each vector came from
%
%   Defaults: N = 1; MU = 0 (d = 1, M = 1); SIGMA = identity (one d x d
%   identity block for every mixture of the grid); P = a single weight 1.
%   A 0 x 0 P counts as absent (only with a two-dimensional MU). Without
%   weights, M is 1: every vector comes from component 1 of its mixture, with
%   SIGMA's first block for that mixture (mixdraw:weightsOmitted tells when
%   MU has more components).
%
%   N and the extra sizes are truncated toward zero; negative or NaN values
%   count as 0 and give empty outputs; Inf or 2^31 and more are too large.
%
%   Component choice: with u uniform in (0, 1), the component is the first m
%   whose running sum P(1) + ... + P(m) is not below u, else M. Weights are
%   used as given, never rescaled: they need not sum to 1 (the last
%   component takes what the others leave, and its own weight is never read).
%
%   Errors (each with an identifier, for try/catch and err.identifier):
%     mixdraw:muShape     mu must be (d x 1 x M x n1 x ... x nl)
%                         MU's second dimension is not 1, or it has no
%                         components
%     mixdraw:sigmaShape  sigma must be (d x d x M x n1 x ... x nl)
%                         SIGMA is neither d x d nor d x 1 (variances), or
%                         holds too few blocks: neither M for every mixture
%                         nor one set of M for the whole grid
%     mixdraw:pShape      p must be (1 x 1 x M x n1 x ... x nl)
%                         P fits none of the forms above, or holds too few
%                         weights
%     mixdraw:muClass, mixdraw:sigmaClass, mixdraw:pClass
%                         MU, SIGMA or P is not a real, full double array
%     mixdraw:countClass, mixdraw:extraSizeClass
%                         N or an extra size is not a real numeric scalar
%     mixdraw:tooLarge    an array would hold 2^31 elements or more (2^29
%                         in 32-bit builds, whose byte counts stop at 4 GiB)
%     mixdraw:usage, mixdraw:zeroSeed, mixdraw:savedState,
%     mixdraw:substreamUsage, mixdraw:generatorUsage, mixdraw:threadsUsage
%                         a stream control call (below) is malformed
%     mixdraw:outputCount more than two outputs asked of a draw
%     mixdraw:outOfMemory memory ran out: for the outputs, the draw's
%                         copies and scratch (on any thread of a Philox
%                         draw) or a control call's output (everything
%                         taken is given back, every thread has ended and
%                         nothing is returned)
%     mixdraw:unknownControl
%                         the first input is text but no control word
%     mixdraw:streamExhausted
%                         a Philox draw would pass its substream's last
%                         position, 2^64 - 1 (seed another substream)
%
%   Just before a shape error, mixdraw:shapeReceived names the size received
%   and, for the usual mix-ups, the call that fixes it (a d x M or M x d
%   matrix of means: permute(mu, [1 3 2]) or permute(mu, [2 3 1]); d x M
%   variances: permute(sigma, [1 3 2]); a grid's weights as an M x n1
%   matrix: reshape(p, [1 1 size(p)])).
%
%   Warnings: mixdraw draws with the inputs as given, but warns (at most once
%   of each kind per call, naming the first component and mixture concerned;
%   mixtures are counted along the grid, column-major) when
%     mixdraw:nonFiniteMean         a mean holds NaN or Inf, and so will
%                                   every vector drawn from it
%     mixdraw:asymmetricSigma       a covariance's lower triangle differs
%                                   from its upper one beyond rounding: only
%                                   the upper is read, so [1 0; 0.8 1] draws
%                                   uncorrelated vectors. Beyond rounding
%                                   means |S(r,s) - S(s,r)| above 16*d*eps
%                                   times the largest of |S(r,s)|, |S(s,r)|
%                                   and sqrt(|S(r,r)*S(s,s)|)
%     mixdraw:notPositiveDefinite   a covariance is not positive definite:
%                                   its Cholesky factor has a pivot that is
%                                   not positive, or NaN or infinite values,
%                                   and its samples may hold NaN or Inf
%     mixdraw:weightsOmitted        MU has several components but P is
%                                   absent, so only component 1 is drawn
%     mixdraw:invalidWeight         a weight is NaN or negative
%     mixdraw:weightsNotNormalised  a mixture's weights sum to more than
%                                   rounding (4*M*eps) away from 1: the
%                                   last component takes what the others
%                                   leave ([0.1 0.1] draws component 2 nine
%                                   times in ten, [0 0] always). A mixture
%                                   with an unreachable component (below)
%                                   is told of by that warning instead
%     mixdraw:unreachableComponent  the weights before a component with a
%                                   positive weight already sum to 1 or more,
%                                   so it is never drawn (e.g. counts [3 7]
%                                   instead of probabilities [0.3 0.7])
%     mixdraw:extraBlocks           SIGMA or P holds more blocks or weights
%                                   than the mixtures use (the first of them
%                                   is named); the surplus is ignored
%     mixdraw:streamRepeats         the stream repeats: within this call, or
%                                   (for a seeded or restored stream) its
%                                   steps since then pass its cycle's length
%     mixdraw:streamOverlap         a seeded stream runs past its seed's
%                                   segment into another seed's (once)
%     mixdraw:seedNotDisjoint       the xorshift stream is seeded above
%                                   1015, the disjoint seeds, or draws from
%                                   such a seed set while Philox was chosen
%                                   (once a session; see the seeds below)
%   No warning changes a result. To silence one, use its identifier (see
%   the examples).
%
%   Random stream: mixdraw has its own generators, independent of rand and
%   randn: a 32-bit xorshift stream (the default) and Philox4x32-10, both
%   with Ziggurat normals. The stream starts afresh when the module is loaded
%   (and again after clear mixdraw) and carries over from call to call; by
%   default every call mixes the wall-clock time (whole seconds) into it.
%   Two sessions that load mixdraw and make their first call in the same
%   second therefore draw identical xorshift streams (parallel workers,
%   batch jobs): seed them explicitly, or use Philox, whose unseeded stream
%   takes a 64-bit key from the system's entropy at its first draw (and
%   again after mixdraw('seed', 'shuffle')), so that parallel unseeded
%   jobs differ; 'laststate' still replays each.
%
%   Choosing the generator:
%     mixdraw('generator', 'xorshift')  the default: the fastest single
%                                 stream, but short. Each sample takes 1 + d
%                                 steps (a few more now and then) of a cycle
%                                 of 76,676,535, 153,353,070 or 306,706,140
%                                 steps, so a 2-D draw repeats after 25 to
%                                 100 million samples.
%     mixdraw('generator', 'philox')    for long studies and large draws:
%                                 Philox4x32-10 (Salmon et al., SC 2011). A
%                                 seed gives the 64-bit key, so different
%                                 seeds never share a stream, and a stream
%                                 does not repeat within 2^64 words. Each
%                                 sample's bits are fixed by its position in
%                                 the stream, so a draw split into calls, or
%                                 computed on any number of threads, gives the
%                                 same bits. Large draws run on several
%                                 threads. Each key has 2^31 substreams that
%                                 share no counter (see below).
%     G = mixdraw('generator')    the generator in use.
%     mixdraw('threads', n)       threads for large Philox draws (1 to 256;
%                                 by default the machine's cores);
%                                 n = mixdraw('threads') reads it.
%
%   Resolution: every normal is made from one 32-bit word (and, rarely,
%   the Ziggurat's extra words), so normals take at most 2^32 values. The
%   xorshift stream never repeats a word within its cycle, but Philox words
%   are independent, so among n Philox normals about n^2/2^33 pairs tie
%   (some 470 among 2e6): rank statistics on millions of normals should
%   expect ties.
%
%   Seeds of the xorshift stream: seeds 1 to 1015 start segments of the
%   state sequence that share no state within their first 2^22 = 4,194,304
%   steps. Counted word by word for every one of these seeds, a segment
%   holds at least 2,054,542 whole samples for d = 1, 1,360,450 for d = 2
%   and 449,473 for d = 8, and for any d at least 4,020,588 / (1 + d)
%   (the Ziggurat's extra steps take up to about 4%). A stream that goes on
%   past its segment runs into the next seed's segment, and
%   mixdraw:streamOverlap says so, once after each seeding. Seeds from
%   1016 on are accepted but start at a scrambled state with no such
%   promise: their streams may overlap any other seed's (among seeds 1016
%   to 11015, hundreds of pairs do), and mixdraw:seedNotDisjoint says so
%   once a session. For more than about a thousand replicates, use Philox
%   with substreams. Any
%   stream repeats once its steps pass its cycle's length (at least
%   76,676,535 for every seed). A seeded or restored stream counts its steps
%   since then, and mixdraw:streamRepeats says so across calls as well as
%   within one; a stream that mixes the clock in is checked call by call.
%   States off the long cycles (about one in 4,000, reachable only by the
%   clock or a saved state) repeat much sooner.
%
%   Reproducible streams (the control words in any case: 'Seed', 'STATE'):
%     mixdraw('seed', S)          seeds both generators with S, an integer
%                                 from 1 to 2^32 - 1 (the xorshift state made
%                                 from S, the Philox key [S 0] at position 0
%                                 of substream 0), and stops mixing in the
%                                 clock: the following calls draw a stream
%                                 determined by S and the generator alone.
%                                 S = 0 is refused. S may also be a 64-bit
%                                 key given as its two words [LOW HIGH] (each
%                                 0 to 2^32 - 1, not both 0): the Philox key
%                                 [LOW HIGH], and the xorshift state of seed
%                                 bitxor(LOW, HIGH) (of seed 1 for 0); [S 0]
%                                 is seed S.
%     mixdraw('seed', S, 'substream', J)  with Philox chosen: the same key,
%                                 at substream J (0 to 2^31 - 1) instead,
%                                 whose counters no other substream shares
%                                 (substream 0 is what mixdraw('seed', S)
%                                 gives). Draw replicate J of a study from
%                                 substream J: each replicate's bits are the
%                                 same in any split of the study into jobs,
%                                 processes or threads.
%     SAVED = mixdraw('state')    returns the whole stream: a struct with
%                                 fields state (the chosen generator's part,
%                                 as mixlpt 0.2.0 saved it), clock (whether
%                                 the clock, or for Philox the entropy, is
%                                 mixed in), generator ('xorshift' or
%                                 'philox'), xorshift (its raw state, a
%                                 double, not a seed), philox ([key_low
%                                 key_high position_low position_high]: the
%                                 64-bit key and the next word's position in
%                                 the substream) and substream.
%     SAVED = mixdraw('laststate')  the state the latest draw started from,
%                                 clock mixed in already and clock off: after
%                                 an unseeded call, save it to replay that
%                                 call in a later session. Before the first
%                                 draw it is what 'state' gives.
%     mixdraw('seed', SAVED)      restores both generators, the clock
%                                 setting, the generator and the substream
%                                 exactly, so that switching generators
%                                 afterwards draws what it would have drawn
%                                 without the save. State and generator are
%                                 read as before (none: xorshift); a field
%                                 that repeats the chosen generator's part
%                                 must agree with state. States saved by
%                                 mixlpt 0.1.0 and 0.2.0 restore as they did;
%                                 what they lack is defined: substream 0; an
%                                 xorshift state X has the Philox key [X 1]
%                                 (seed [X 1]'s) at position 0; Philox words
%                                 [K1 K2 ...] have the xorshift state of seed
%                                 bitxor(K1, K2) (of seed 1 when that is 0).
%                                 An xorshift state 0 with the clock off is
%                                 refused (mixdraw:zeroSeed); a clock other
%                                 than 0 or 1 (false or true), NaN
%                                 included, is refused (mixdraw:savedState).
%     mixdraw('seed', 'shuffle')  mixes the clock in again on every call.
%   A refused control call changes nothing. A saved state travels as JSON:
%   jsonencode(mixdraw('state')) is the dict that the Python package's
%   mixlpt.state() gives, and mixdraw('seed', jsondecode(text)) restores a
%   state saved there (mixlpt.state(text) restores Octave's); both then
%   draw the same bits.
%
%   More: the statistician's guide, mixdraw.md, in the package's doc folder
%   (docs/ in the sources): the input forms as one table, reproducing draws,
%   choosing a generator, splitting a study over jobs and a cluster, speed.
%
%   Examples:
%     mu = cat(3, [0; 0], [4; 4]);
%     sigma = cat(3, eye(2), [1 0.8; 0.8 1]);
%     [x, k] = mixdraw(1000, mu, sigma, [0.3 0.7]);   % x is 2 x 1000, k is 1 x 1000
%     x = mixdraw(1000, mu, cat(3, [1; 4], [2; 0.5]), [0.3 0.7]);   % variances
%     % one dimension: means 0 and 5, variances 1 and 4
%     x = mixdraw(1000, reshape([0 5], 1, 1, 2), reshape([1 4], 1, 1, 2), [0.3 0.7]);
%
%     mixdraw('seed', 42);                    % reproduce a draw
%     a = mixdraw(1000, mu, sigma, [0.3 0.7]);
%     mixdraw('seed', 42);
%     isequal(a, mixdraw(1000, mu, sigma, [0.3 0.7]))  % true
%
%     mixdraw('seed', 'shuffle');            % the clock again: unseeded
%     b = mixdraw(1000, mu, sigma, [0.3 0.7]);
%     saved = mixdraw('laststate');           % replays b, now or in a later Octave:
%     mixdraw('seed', saved); isequal(b, mixdraw(1000, mu, sigma, [0.3 0.7]))
%
%     mixdraw('generator', 'philox');         % a long study on every core
%     mixdraw('seed', 7);
%     x = mixdraw(1e6, mu, sigma, [0.3 0.7]);
%     for r = 0:3                             % replicate r of a study, in any job
%       mixdraw('seed', 7, 'substream', r);
%       x = mixdraw(1000, mu, sigma, [0.3 0.7]);
%     end
%     mixdraw('generator', 'xorshift');
%
%     % weights that leave the rest to the last component, on purpose
%     warning('off', 'mixdraw:weightsNotNormalised');
%     x = mixdraw(10, reshape([0 5 9], 1, 1, 3), ones(1, 1, 3), [0.2 0.3 0]);
%     warning('on', 'mixdraw:weightsNotNormalised');

%!shared mu, sigma, p
%! mu = cat (3, [0; 0], [10; 10], [-10; 10]);
%! sigma = cat (3, eye (2), [2 0.5; 0.5 1], 0.25 * eye (2));
%! p = reshape ([0.2 0.3 0.5], 1, 1, 3);

%!test  # shapes and defaults
%! [x, k] = mixdraw ();
%! assert (size (x), [1 1]); assert (k, 1); assert (isa (x, "double") && isreal (x));
%! [x, k] = mixdraw (5);
%! assert (size (x), [1 5]); assert (k, ones (1, 5));
%! assert (size (mixdraw (2.9)), [1 2]);
%! assert (size (mixdraw (-1)), [1 0]);
%! [x, k] = mixdraw (10, mu, sigma, p);
%! assert (size (x), [2 10]); assert (all (ismember (k, 1:3)));

%!test  # a grid of mixtures, drawn several times
%! grid = @(a) repmat (a, [1 1 1 4]);
%! [x, k] = mixdraw (10, grid (mu), grid (sigma), grid (p), 5, 6);
%! assert (size (x), [2 10 4 5 6]);
%! assert (size (k), [1 10 4 5 6]);
%! assert (size (mixdraw (10, grid (mu), grid (sigma), grid (p))), [2 10 4]);

%!test  # a seed fixes the stream, a saved state restores it, refused seeds change nothing
%! saved_by_caller = mixdraw ("state");
%! unwind_protect
%!   mixdraw ("seed", 42);
%!   first = mixdraw (40, mu, sigma, p, 2);
%!   assert (mixdraw ("state").clock, false);
%!   mixdraw ("seed", 42);
%!   assert (mixdraw (40, mu, sigma, p, 2), first);
%!   saved = mixdraw ("state");
%!   x = mixdraw (40, mu, sigma, p);
%!   mixdraw (40, mu, sigma, p);
%!   mixdraw ("seed", saved);
%!   assert (mixdraw (40, mu, sigma, p), x);
%!   before = mixdraw ("state");
%!   fail ('mixdraw ("seed", 0)', "state 0 repeats itself forever");
%!   fail ('mixdraw ("seed", 2^32)', "an integer from 1 to 2\\^32 - 1");
%!   assert (mixdraw ("state"), before);
%!   mixdraw ("seed", "shuffle");
%!   assert (mixdraw ("state").clock, true);
%! unwind_protect_cleanup
%!   mixdraw ("seed", saved_by_caller);
%! end_unwind_protect

%!test  # Philox: split calls give the bits of one call; a saved state records the generator
%! saved_by_caller = mixdraw ("state");
%! unwind_protect
%!   mixdraw ("generator", "philox");
%!   mixdraw ("seed", 11);
%!   whole = mixdraw (3000, mu, sigma, p);
%!   mixdraw ("seed", 11);
%!   assert ([mixdraw(1000, mu, sigma, p), mixdraw(2000, mu, sigma, p)], whole);
%!   saved = mixdraw ("state");
%!   assert (saved.generator, "philox");
%!   assert (saved.state, [11 0 9000 0]);
%!   mixdraw ("seed", "shuffle");
%!   x = mixdraw (50, mu, sigma, p);
%!   last = mixdraw ("laststate");
%!   mixdraw ("seed", last);
%!   assert (mixdraw (50, mu, sigma, p), x);
%! unwind_protect_cleanup
%!   mixdraw ("generator", "xorshift");
%!   mixdraw ("seed", saved_by_caller);
%! end_unwind_protect

%!error <mu must be \(d x 1 x M x n1 x \.\.\. x nl\)> mixdraw (1, zeros (3, 2))
%!error <sigma must be \(d x d x M x n1 x \.\.\. x nl\)> mixdraw (1, zeros (2, 1), zeros (2, 3))
%!error <p must be \(1 x 1 x M x n1 x \.\.\. x nl\)> mixdraw (1, mu, sigma, [0.2 0.3])
%!error <mu must be a real, full double array> mixdraw (1, single (mu))
%!error <must be a control word> mixdraw ("a")
%!error <N must be a real numeric scalar> mixdraw ([1 2])
%!error <Extra sizes must be real numeric scalars> mixdraw (1, [0; 0], eye (2), 1, [])
%!error <every array must hold fewer than 2\^31 elements> mixdraw (2^30, zeros (4, 1))
%!error <every array must hold fewer than 2\^31 elements> mixdraw (Inf)
%!warning id=mixdraw:notPositiveDefinite mixdraw (10, [0; 0], [1 2; 2 1]);
%!warning id=mixdraw:unreachableComponent mixdraw (10, reshape ([0 4], 1, 1, 2), ones (1, 1, 2), [3 7]);
%!warning id=mixdraw:weightsNotNormalised mixdraw (10, reshape ([0 4], 1, 1, 2), ones (1, 1, 2), [0.1 0.1]);
%!warning id=mixdraw:weightsOmitted mixdraw (10, mu, sigma);
%!warning id=mixdraw:extraBlocks mixdraw (10, mu(:, :, 1:2), sigma, [0.3 0.7]);
%!warning id=mixdraw:asymmetricSigma mixdraw (10, [0; 0], [1 0; 0.8 1]);
%!warning id=mixdraw:nonFiniteMean mixdraw (10, [NaN; 0]);
%!test  # sound inputs draw without a word
%! lastwarn ("");
%! mixdraw (10, mu, sigma, p);
%! mixdraw (10, mu, sigma, reshape ([1 1 1] / 3, 1, 1, 3));
%! assert (lastwarn (), "");
%!test  # every error has an identifier
%! calls = {@() mixdraw(1, zeros (3, 2)), "mixdraw:muShape"; @() mixdraw (Inf), "mixdraw:tooLarge";
%!          @() mixdraw ("seed", 0), "mixdraw:zeroSeed"; @() mixdraw ("seed", -1), "mixdraw:usage"};
%! for i = 1:rows (calls)
%!   try
%!     calls{i, 1}();
%!     error ("no error");
%!   catch err
%!     assert (err.identifier, calls{i, 2});
%!   end_try_catch
%! endfor

%!test  # variances draw the bits of their full diagonal blocks, zeros of either sign and NaN included
%! d = 40;
%! v = reshape (1 + mod (0:3 * d - 1, 7), d, 1, 3);
%! v(d, 1, 2) = 0; v(d, 1, 3) = NaN;
%! blocks = zeros (d, d, 3);
%! for m = 1:3
%!   blocks(:, :, m) = diag (v(:, 1, m));
%! endfor
%! mu = repmat (-0, d, 1, 3);
%! for generator = {"xorshift", "philox"}
%!   mixdraw ("generator", generator{1});
%!   mixdraw ("seed", 7); [a, ka] = mixdraw (500, mu, v, [0.2 0.3 0.5]);
%!   mixdraw ("seed", 7); [b, kb] = mixdraw (500, mu, blocks, [0.2 0.3 0.5]);
%!   assert (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
%!   assert (ka, kb);
%! endfor
%! mixdraw ("generator", "xorshift"); mixdraw ("seed", "shuffle");
