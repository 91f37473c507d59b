% lptDriverLibrary  Path of the port driver library beside the port modules.
%
%   path = lptDriverLibrary ()
%
%   Returns the full path of libportio.so, the Linux port driver library that
%   sits beside the port modules the path finds, ready for IO_LIB:
%       global IO_LIB
%       IO_LIB = lptDriverLibrary ();
%       lptHold (888, 3)
%
%   pkg install builds it beside the package's port modules; the CMake build
%   links it beside the modules in build/mex, so that after addpath build/mex
%   the build tree's library is found.
%
%   The package brings a driver library only on Linux; elsewhere the call
%   raises an error, and IO_LIB names the system's own port driver library.
%
%   See also lptHold, lptSense, lptStrobe, lptSimulatedPorts.

function path = lptDriverLibrary ()
  % The library of the modules that will load it: a global installation
  % keeps the package's modules apart from this file, and another copy of
  % the package may come later on the path.
  modules = fileparts (which ("lptHold"));
  path = fullfile (modules, "libportio.so");
  if (isempty (modules) || exist (path, "file") != 2)
    error ("lptDriverLibrary:missing", ...
           "lptDriverLibrary: this installation of mixlpt has no port driver library (it comes with Linux only)");
  end
end

%!testif ; isunix () && ! ismac ()  # the library the package built, beside its port modules
%! path = lptDriverLibrary ();
%! assert (exist (path, "file"), 2);
%! [folder, name, ext] = fileparts (path);
%! assert ([name ext], "libportio.so");
%! assert (folder, fileparts (which ("lptHold")));
