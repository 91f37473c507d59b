% lptDriverLibrary  Path of the port driver library installed with this package.
%
%   path = lptDriverLibrary ()
%
%   Returns the full path of the port driver library that pkg install built
%   beside the port modules, ready for IO_LIB: libportio.so on Linux,
%   portio.dll on Windows (a serial trigger box on a COM port, or a port
%   space file; no parallel port there):
%       global IO_LIB
%       IO_LIB = lptDriverLibrary ();
%       lptHold (888, 3)
%
%   The package brings a driver library only on Linux and Windows; elsewhere
%   the call raises an error, and IO_LIB names the system's own port driver
%   library.
%
%   See also lptHold, lptSense, lptStrobe, lptSimulatedPorts.

function path = lptDriverLibrary ()
  % The library sits in the package's architecture folder, which a global
  % installation keeps apart from this file.
  if (ispc ())
    library = "portio.dll";
  else
    library = "libportio.so";
  end
  installed = pkg ("list", "mixlpt");
  for i = 1:numel (installed)
    found = glob (fullfile (installed{i}.archprefix, "*", library));
    if (installed{i}.loaded && ! isempty (found))
      path = found{1};
      return;
    end
  end
  error ("lptDriverLibrary:missing", ...
         "lptDriverLibrary: this installation of mixlpt has no port driver library (it comes with Linux and Windows only)");
end

%!testif ; ! ismac ()  # the library the package built, beside its port modules
%! path = lptDriverLibrary ();
%! assert (exist (path, "file"), 2);
%! [folder, name, ext] = fileparts (path);
%! assert ([name ext], merge (ispc (), "portio.dll", "libportio.so"));
%! assert (folder, fileparts (which ("lptHold")));
