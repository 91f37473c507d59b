% lptDriverLibrary  Path of the port driver library beside the port modules.
%
%   path = lptDriverLibrary ()
%
%   Returns the full path of the port driver library that sits beside the
%   port modules the path finds, ready for IO_LIB: libportio.so on Linux,
%   portio.dll on Windows (a serial trigger box on a COM port, or a port
%   space file; no parallel port there):
%       global IO_LIB
%       IO_LIB = lptDriverLibrary ();
%       lptHold (888, 3)
%
%   pkg install builds it beside the package's port modules; the CMake build
%   links it beside the modules in build/mex, so that after addpath build/mex
%   the build tree's library is found.
%
%   The package brings a driver library only on Linux and Windows; elsewhere
%   the call raises an error, and IO_LIB names the system's own port driver
%   library.
%
%   See also lptHold, lptSense, lptStrobe, lptSimulatedPorts.

function path = lptDriverLibrary ()
  % The library of the modules that will load it: a global installation
  % keeps the package's modules apart from this file, and another copy of
  % the package may come later on the path.
  if (ispc ())
    library = "portio.dll";
  else
    library = "libportio.so";
  end
  modules = fileparts (which ("lptHold"));
  path = fullfile (modules, library);
  if (isempty (modules) || exist (path, "file") != 2)
    error ("lptDriverLibrary:missing", ...
           "lptDriverLibrary: this installation of mixlpt has no port driver library (it comes with Linux and Windows only)");
  end
end

%!testif ; ! ismac ()  # the library the package built, beside its port modules
%! path = lptDriverLibrary ();
%! assert (exist (path, "file"), 2);
%! [folder, name, ext] = fileparts (path);
%! assert ([name ext], merge (ispc (), "portio.dll", "libportio.so"));
%! assert (folder, fileparts (which ("lptHold")));
