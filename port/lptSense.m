% lptSense  Read a byte from an I/O port.
%
%   value = lptSense(address)
%
%   Returns the byte read from the port ADDRESS as a double from 0 to 255.
%   ADDRESS is truncated toward zero and kept to 16 bits.
%
%   The global variable IO_LIB names the port driver library:
%       global IO_LIB
%       IO_LIB = '/path/to/libportio.so';
%       status = lptSense(889)
%
%   See also lptHold, lptStrobe.
