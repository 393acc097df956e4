// Files for the rename and drive tests, made at test time: the smallest JPEG that carries an
// EXIF capture date, folders of them, and a listing of a folder tree to compare against.
import {mkdir, readFile, readdir, symlink, writeFile} from 'node:fs/promises';
import path from 'node:path';

// A JPEG whose EXIF block holds DateTimeOriginal = `date` ("YYYY:MM:DD HH:MM:SS"): the start
// of image, an APP1 segment with a little-endian TIFF block (IFD0 pointing at an Exif IFD with
// the one date field), a scan header, a few bytes and the end of image.
export function jpegWithDate(date) {
  const value = Buffer.from(`${date}\0`, 'latin1');
  const tiff = Buffer.alloc(44 + value.length);
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  // IFD0 at 8: one entry, the Exif IFD pointer (LONG) to 26; no next IFD.
  tiff.writeUInt16LE(1, 8);
  tiff.writeUInt16LE(0x8769, 10);
  tiff.writeUInt16LE(4, 12);
  tiff.writeUInt32LE(1, 14);
  tiff.writeUInt32LE(26, 18);
  tiff.writeUInt32LE(0, 22);
  // Exif IFD at 26: DateTimeOriginal (ASCII) whose text stands at 44.
  tiff.writeUInt16LE(1, 26);
  tiff.writeUInt16LE(0x9003, 28);
  tiff.writeUInt16LE(2, 30);
  tiff.writeUInt32LE(value.length, 32);
  tiff.writeUInt32LE(44, 36);
  tiff.writeUInt32LE(0, 40);
  value.copy(tiff, 44);
  const length = 2 + 6 + tiff.length;
  return Buffer.concat([
    Buffer.from([0xff, 0xd8, 0xff, 0xe1, length >> 8, length & 0xff]),
    Buffer.from('Exif\0\0', 'latin1'),
    tiff,
    Buffer.from([0xff, 0xda, 0x00, 0x08, 1, 1, 0, 0, 0x3f, 0]),
    Buffer.alloc(64, 0x55),
    Buffer.from([0xff, 0xd9]),
  ]);
}

// Fills `folder` (made when missing) from `files`: name -> a date text (a dated JPEG), a
// Buffer or a string (written as is), or {link: target} (a symbolic link, dangling or not).
export async function makeFolder(folder, files) {
  await mkdir(folder, {recursive: true});
  for (const [name, spec] of Object.entries(files)) {
    const file = path.join(folder, name);
    await mkdir(path.dirname(file), {recursive: true});
    if (spec && typeof spec === 'object' && 'link' in spec) await symlink(spec.link, file);
    else if (Buffer.isBuffer(spec)) await writeFile(file, spec);
    else if (/^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d$/.test(spec)) await writeFile(file, jpegWithDate(spec));
    else await writeFile(file, spec);
  }
}

// The entries under `folder`, as sorted '/'-separated relative paths (folders end with '/').
export async function listTree(folder) {
  const out = [];
  async function walk(dir, prefix) {
    for (const entry of await readdir(dir, {withFileTypes: true})) {
      const rel = prefix + entry.name;
      if (entry.isDirectory()) {
        out.push(`${rel}/`);
        await walk(path.join(dir, entry.name), `${rel}/`);
      } else {
        out.push(rel);
      }
    }
  }
  await walk(folder, '');
  return out.sort();
}

// `count` camera photos "DCIM/100CANON/IMG_0000.jpg"... of one date, each made of `padding`
// bytes of its own after the date and ending with its name, so that no two are alike: name ->
// bytes.
export function cameraPhotos(count, padding) {
  const out = {};
  for (let i = 0; i < count; ++i) {
    const name = `DCIM/100CANON/IMG_${String(i).padStart(4, '0')}.jpg`;
    out[name] = Buffer.concat([jpegWithDate('2024:03:05 14:30:15'), Buffer.alloc(padding, i % 251), Buffer.from(name)]);
  }
  return out;
}

// Every file under `folder` (relative names), with its bytes.
export async function filesUnder(folder) {
  const out = new Map();
  for (const entry of await readdir(folder, {recursive: true, withFileTypes: true})) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    out.set(path.relative(folder, file), await readFile(file));
  }
  return out;
}
