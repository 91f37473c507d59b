% lptDriverLibrary  Path of the port driver library installed with this package.
%
%   path = lptDriverLibrary ()
%
%   Returns the full path of libportio.so, the Linux port driver library that
%   pkg install built beside the port modules, ready for IO_LIB:
%       global IO_LIB
%       IO_LIB = lptDriverLibrary ();
%       lptHold (888, 3)
%
%   The package brings a driver library only on Linux; elsewhere the call
%   raises an error, and IO_LIB names the system's own port driver library.
%
%   See also lptHold, lptSense, lptStrobe, lptSimulatedPorts.

function path = lptDriverLibrary ()
  % The library sits in the package's architecture folder, which a global
  % installation keeps apart from this file.
  installed = pkg ("list", "mixlpt");
  for i = 1:numel (installed)
    found = glob (fullfile (installed{i}.archprefix, "*", "libportio.so"));
    if (installed{i}.loaded && ! isempty (found))
      path = found{1};
      return;
    end
  end
  error ("lptDriverLibrary:missing", ...
         "lptDriverLibrary: this installation of mixlpt has no port driver library (it comes with Linux only)");
end

%!testif ; isunix () && ! ismac ()  # the library the package built, beside its port modules
%! path = lptDriverLibrary ();
%! assert (exist (path, "file"), 2);
%! [folder, name, ext] = fileparts (path);
%! assert ([name ext], "libportio.so");
%! assert (folder, fileparts (which ("lptHold")));
