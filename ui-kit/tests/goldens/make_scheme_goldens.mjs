// Writes scheme_goldens.json: reference ARGB values for the colour-scheme generator tests.
// Run from a folder where the reference package (version 0.4.0) is installed; see README.md.
import {writeFileSync} from 'node:fs';
import {register} from 'node:module';

// Package 0.4.0 has a few relative imports without the ".js" ending, which node's ESM loader
// refuses; this hook retries them with the ending.
const hook = `export async function resolve(spec, ctx, next) {
  try { return await next(spec, ctx); } catch (e) {
    if (spec.startsWith('.') && !spec.endsWith('.js')) return next(spec + '.js', ctx);
    throw e;
  }
}`;
register('data:text/javascript,' + encodeURIComponent(hook));
const {Hct, SchemeTonalSpot, MaterialDynamicColors} = await import('@material/material-color-utilities');

const roles = [
  'primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer', 'inversePrimary',
  'primaryFixed', 'primaryFixedDim', 'onPrimaryFixed', 'onPrimaryFixedVariant',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer',
  'secondaryFixed', 'secondaryFixedDim', 'onSecondaryFixed', 'onSecondaryFixedVariant',
  'tertiary', 'onTertiary', 'tertiaryContainer', 'onTertiaryContainer',
  'tertiaryFixed', 'tertiaryFixedDim', 'onTertiaryFixed', 'onTertiaryFixedVariant',
  'error', 'onError', 'errorContainer', 'onErrorContainer',
  'surface', 'onSurface', 'surfaceVariant', 'onSurfaceVariant', 'surfaceDim', 'surfaceBright',
  'surfaceContainerLowest', 'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh',
  'surfaceContainerHighest', 'inverseSurface', 'inverseOnSurface', 'outline', 'outlineVariant',
  'shadow', 'scrim', 'surfaceTint', 'background', 'onBackground',
];

const hex = (v) => (v >>> 0).toString(16).toUpperCase().padStart(8, '0');
const cases = [];
const add = (seed, contrast) => {
  for (const dark of [true, false]) {
    // The 2021 rules are asked for by name, not left to the package default.
    const scheme = new SchemeTonalSpot(Hct.fromInt(seed), dark, contrast, '2021');
    if (scheme.specVersion !== '2021') throw new Error('not the 2021 rules');
    const colors = {};
    for (const r of roles) colors[r] = hex(MaterialDynamicColors[r].getArgb(scheme));
    cases.push({seed: hex(seed), dark, contrast, colors});
  }
};

for (const c of [-1, -0.5, 0, 0.5, 1]) add(0xFF0070F3, c);
for (const s of [0xFFB3261E, 0xFF6750A4, 0xFF1B8A4C, 0xFFFFC107]) add(s, 0);
for (const s of [0x00000000, 0xFF000000, 0xFFFFFFFF, 0xFF808080]) add(s, 0);

writeFileSync(new URL('./scheme_goldens.json', import.meta.url),
              JSON.stringify({version: '0.4.0', spec: '2021', variant: 'tonalSpot', roles, cases}, null, 1) + '\n');
