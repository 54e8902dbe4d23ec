// One SVG element: its tag and attributes.
export type SvgNode = [string, Record<string, string>]

// An icon in both sets: the outline (24-unit grid) in up to three layers, and
// the solid shape (256-unit grid) as one path.
export interface Drawing {
  under: SvgNode[]
  outline: SvgNode[]
  detail: SvgNode[]
  solid: string
}
