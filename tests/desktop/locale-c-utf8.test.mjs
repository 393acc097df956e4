// One group of the locale tests (locale-cases.mjs), run as a CTest entry of its own.
import {localeCases} from './locale-cases.mjs';

localeCases('c-utf8');
